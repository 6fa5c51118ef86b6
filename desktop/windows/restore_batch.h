// The session restore's batch: while it holds, window builds are held back and state pushes are
// skipped; its end builds and pushes once.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::restore_batch {

// Whether a session-restore batch holds now (`restore_hold` is present).
bool holding(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows::restore_batch
