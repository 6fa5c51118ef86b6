#include "libs/sourcebook/sb-ingest/reader.h"

#include <utility>

#include "libs/platform/url/url.h"
#include "libs/sourcebook/sb-domain/urls.h"
#include "libs/sourcebook/sb-ingest/pdf.h"
#include "libs/sourcebook/sb-ingest/web.h"
#include "libs/sourcebook/sb-ingest/youtube.h"

namespace sb_ingest::reader {
namespace {

using sb_domain::model::Kind;
using sb_domain::model::Source;

Extracted from_pdf(pdf::Pdf pdf, std::optional<std::string> file) {
  return Extracted{std::move(pdf.title), std::move(pdf.meta), std::move(pdf.blocks), std::move(file), Kind::Pdf};
}

orvex_engine::Task<Result<Extracted>> read_video(http_client::Fetcher& fetcher, std::string host, Source source) {
  std::optional<std::string> id = source.meta_str("video_id");
  if (!id) id = sb_domain::urls::video_id(source.origin);
  if (!id) co_return std::unexpected(IngestError::unreadable("not a YouTube video URL"));
  auto transcript = co_await youtube::transcript(fetcher, *id, host);
  if (!transcript) co_return std::unexpected(std::move(transcript.error()));
  const youtube::Oembed oembed = co_await youtube::oembed(fetcher, source.origin, host);
  Extracted extracted{oembed.title.empty() ? "YouTube video " + *id : oembed.title, std::move(transcript->facts),
                      std::move(transcript->blocks), std::nullopt, Kind::Youtube};
  extracted.meta.set("video_id", *id);
  if (!oembed.author.empty()) extracted.meta.set("author", oembed.author);
  co_return extracted;
}

orvex_engine::Task<Result<Extracted>> read_upload(Source source, std::optional<std::string> file) {
  if (!file) co_return std::unexpected(IngestError::unreadable("the uploaded file is missing"));
  std::string name = source.meta_str("filename").value_or(source.title);
  auto pdf = co_await blocking<pdf::Pdf>([bytes = std::move(*file), name = std::move(name)] {
    return pdf::extract(bytes, name);
  });
  if (!pdf) co_return std::unexpected(std::move(pdf.error()));
  co_return from_pdf(std::move(*pdf), std::nullopt);
}

orvex_engine::Task<Result<Extracted>> read_address(http_client::Fetcher& fetcher, Source source) {
  auto fetched = co_await fetcher.get(source.origin);
  if (!fetched) co_return std::unexpected(IngestError::unreachable(std::move(fetched.error())));
  if (fetched->status < 200 || fetched->status > 299) co_return std::unexpected(IngestError::page_status(fetched->status));
  if (fetched->content_type.find("pdf") != std::string::npos || fetched->body.starts_with("%PDF-")) {
    auto pdf = co_await blocking<pdf::Pdf>([bytes = fetched->body, name = pdf_name_of(source.origin)] {
      return pdf::extract(bytes, name);
    });
    if (!pdf) co_return std::unexpected(std::move(pdf.error()));
    co_return from_pdf(std::move(*pdf), std::move(fetched->body));
  }
  auto page = co_await blocking<web::Extracted>([html = fetched->text(), url = std::move(fetched->url)] {
    return web::extract(html, url);
  });
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return Extracted{std::move(page->title), std::move(page->meta), std::move(page->blocks), std::nullopt, Kind::Web};
}

}  // namespace

DefaultReader::DefaultReader(std::shared_ptr<http_client::Fetcher> fetcher, std::string youtube_host)
    : fetcher_(std::move(fetcher)),
      youtube_host_(youtube_host.empty() ? std::string(youtube::kWebHost) : std::move(youtube_host)) {}

orvex_engine::Task<Result<Extracted>> DefaultReader::read(Source source, std::optional<std::string> file) {
  // The fetcher is held for the whole reading, whatever becomes of this reader meanwhile.
  const std::shared_ptr<http_client::Fetcher> fetcher = fetcher_;
  if (source.kind == Kind::Youtube) co_return co_await read_video(*fetcher, youtube_host_, std::move(source));
  if (sb_domain::urls::is_upload(source)) co_return co_await read_upload(std::move(source), std::move(file));
  co_return co_await read_address(*fetcher, std::move(source));
}

std::string pdf_name_of(std::string_view origin) {
  const auto url = orvex_url::parse(origin);
  if (!url || url->has_opaque_path() || url->path().empty()) return std::string(origin);
  const std::string& path = url->path();
  const std::string last = path.substr(path.rfind('/') + 1);
  return last.empty() ? std::string(origin) : last;
}

}  // namespace sb_ingest::reader
