// Everything a book's database offers, for holders that need all of it.
#pragma once

#include "libs/sourcebook/sb-store/chat_store.h"
#include "libs/sourcebook/sb-store/source_store.h"
#include "libs/sourcebook/sb-store/wiki_store.h"

namespace sb_store {

class Store : public SourceStore, public ChatStore, public WikiStore {
 public:
  ~Store() override = default;
};

}  // namespace sb_store
