// A speech sidecar in Python for the client's tests, speaking the real frames: it answers the
// probe, transcripts and speech frames, and MODE changes one behaviour (an out-of-date probe
// answer, a hang, a frame too long or exactly at the limit, an early end, an exit at start,
// diagnostic lines, a synthesis that waits on a gate).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "libs/testing/files.h"

namespace orvex_speech::local_stt {

// A sidecar in Python: answers the probe, transcripts, speech frames; MODE changes one behaviour.
inline constexpr std::string_view kFake = R"PY(
import os, struct, sys
inp, out = sys.stdin.buffer, sys.stdout.buffer
def frame(b):
    out.write(struct.pack('<I', len(b)) + b)
    out.flush()
def exact(n):
    b = b''
    while len(b) < n:
        c = inp.read(n - len(b))
        if not c:
            sys.exit(0)
        b += c
    return b
if MODE == 'exit':
    sys.exit(3)
if MODE == 'lines':
    sys.stderr.write('[speech-sidecar] model load FAILED\n[speech-sidecar] loaded the model in 1.2 s\n   \n')
    sys.stderr.write('x' * (1 << 20))
    sys.stderr.write('\n[speech-sidecar] after the long line\n')
    sys.stderr.flush()
while True:
    h = exact(5)
    kind, n = h[0], struct.unpack('<I', h[1:5])[0]
    payload = exact(n)
    if kind == 2:
        frame(b'tts-stream/0' if MODE == 'old' else b'tts-stream/1')
    elif MODE == 'hang':
        import signal
        signal.pause()
    elif kind == 0:
        if MODE == 'huge':
            out.write(struct.pack('<I', 67108865)); out.flush()
        elif MODE == 'limit':
            frame(b'a' * 67108864)
        elif MODE == 'early':
            out.write(struct.pack('<I', 10) + b'abc'); out.flush(); sys.exit(0)
        else:
            frame(('heard %d samples' % (n // 4)).encode())
    elif kind == 1:
        frame(struct.pack('<3f', 0.5, -1.5, 1.5) + b'zz')
        frame(b'\x00\x00')
        if MODE == 'gate':
            open(GATE).read()
        frame(struct.pack('<f', -0.5))
        frame(b'')
)PY";

// Writes the program of `mode` into `folder` and answers its path.
inline std::filesystem::path write_fake_sidecar(const std::filesystem::path& folder, std::string_view mode,
                                                const std::filesystem::path& gate = {}) {
  const std::filesystem::path program = folder / ("sidecar-" + std::string(mode));
  orvex_testing::write_file(program, "#!/usr/bin/env python3\nMODE = '" + std::string(mode) + "'\nGATE = '" +
                                         gate.string() + "'\n" + std::string(kFake));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

}  // namespace orvex_speech::local_stt
