#include "desktop/native-views/speakers.h"

#include <algorithm>

#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace orvex_native_views::speakers {

bool is_speaker_feature(std::string_view key) {
  return std::find(kFeatures.begin(), kFeatures.end(), key) != kFeatures.end();
}

std::string route_script(std::string_view device_label) {
  // A label that is not UTF-8 has no JSON form: it asks for the system default.
  std::string wanted;
  orvex_json::write_string(wanted, orvex_json::valid_utf8(device_label) ? device_label : std::string_view());
  // Pages build and swap their players after load, so the chosen id is kept on the window and an
  // observer applies it to every element added later. A device that is gone gives the system
  // default rather than silence.
  return "(async () => {\n"
         "  const wanted = " + wanted + ";\n"
         "  if (!navigator.mediaDevices || !HTMLMediaElement.prototype.setSinkId) return;\n"
         "  let sinkId = '';\n"
         "  if (wanted !== '') {\n"
         "    const devices = await navigator.mediaDevices.enumerateDevices();\n"
         "    const device = devices.find((d) => d.kind === 'audiooutput' && d.label === wanted);\n"
         "    sinkId = device ? device.deviceId : '';\n"
         "  }\n"
         "  const apply = (element) => {\n"
         "    try {\n"
         "      const done = element.setSinkId(sinkId);\n"
         "      if (done && typeof done.catch === 'function') done.catch(() => {});\n"
         "    } catch (e) {}\n"
         "  };\n"
         "  document.querySelectorAll('audio, video').forEach(apply);\n"
         "  if (window.__wmSinkObserver) window.__wmSinkObserver.disconnect();\n"
         "  window.__wmSinkId = sinkId;\n"
         "  const observer = new MutationObserver((records) => {\n"
         "    for (const record of records) {\n"
         "      for (const node of record.addedNodes) {\n"
         "        if (node.nodeType !== Node.ELEMENT_NODE) continue;\n"
         "        if (node.matches('audio, video')) apply(node);\n"
         "        node.querySelectorAll('audio, video').forEach(apply);\n"
         "      }\n"
         "    }\n"
         "  });\n"
         "  window.__wmSinkObserver = observer;\n"
         "  observer.observe(document.documentElement, { childList: true, subtree: true });\n"
         "})();\n";
}

}  // namespace orvex_native_views::speakers
