#include "libs/sourcebook/sb-store/error.h"

namespace sb_store {

StoreError StoreError::from(const orvex_sqlite::Error& error) {
  if (error.is_no_row()) return database("Query returned no rows");
  return database(error.message);
}

std::string StoreError::to_string() const {
  switch (kind) {
    case Kind::Database: return "database error: " + detail;
    case Kind::Unreadable: return "stored data is unreadable: " + detail;
    case Kind::Poisoned: return "the database lock was poisoned";
  }
  return detail;
}

}  // namespace sb_store
