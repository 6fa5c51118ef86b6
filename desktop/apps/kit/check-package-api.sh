#!/usr/bin/env bash
# Checks package folders against the package API this kit was written for: each manifest's
# fields and API version, then the entry script's types against the runtime declarations.
#
#   scripts/check-package-api.sh <package folder>...
#
# ORVEX_RUNTIME_DIR    the folder holding api-version.json, wm.d.ts and app.d.ts (default: the
#                      folder "orvex-runtime" two levels above this script's folder)
# ORVEX_REQUIRE_JS_CHECKS=1    fail, rather than skip, when deno is not installed
# ORVEX_PACKAGE_SOURCE_ENTRY   one more script of each package to type-check (relative to it)
#
# Every finding is one line beginning "manifest:" or "types:". Exit codes: 0 every package
# passed (or deno is missing and not required), 1 some package failed, 2 wrong use or no runtime.
# The kit files are refreshed by wm.dev.kit; do not edit this one by hand.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <package folder>..." >&2
  exit 2
fi

if ! command -v deno >/dev/null 2>&1; then
  if [ "${ORVEX_REQUIRE_JS_CHECKS:-}" = "1" ]; then
    echo "package API check failed: deno is not installed and ORVEX_REQUIRE_JS_CHECKS is 1" >&2
    exit 1
  fi
  echo "package API check skipped: deno is not installed"
  exit 0
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runtime=${ORVEX_RUNTIME_DIR:-$here/../../orvex-runtime}
for file in api-version.json wm.d.ts app.d.ts; do
  if [ ! -f "$runtime/$file" ]; then
    echo "package API check: $runtime/$file is missing (set ORVEX_RUNTIME_DIR to the runtime folder)" >&2
    exit 2
  fi
done
runtime=$(cd "$runtime" && pwd)

export DENO_NO_UPDATE_CHECK=1 NO_COLOR=1
work=$(mktemp -d "${TMPDIR:-/tmp}/package-api-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The declarations as globals: the wm declarations without their leading "export " keywords, and
# the app global, named by a configuration of the check's own (the package's deno.json is not read).
sed 's/^export //' "$runtime/wm.d.ts" > "$work/wm.d.ts"
cp "$runtime/app.d.ts" "$work/app.d.ts"
printf '{\n  "compilerOptions": { "strict": true, "types": ["./wm.d.ts", "./app.d.ts"] }\n}\n' > "$work/deno.json"

# The manifest checks. Prints one "manifest:" line per finding and, when it found none, the
# scripts to type-check (relative to the package) after a line "entries:".
cat > "$work/manifest.ts" <<'CHECK'
const [folder, rangeFile, extraEntry] = Deno.args;
const findings: string[] = [];
const say = (text: string) => findings.push(`manifest: ${folder}: ${text}`);

function readJson(path: string): unknown {
  return JSON.parse(Deno.readTextFileSync(path));
}

/** Whether `relative` names a regular file inside the package folder. */
function fileInside(relative: string): boolean {
  if (relative === "" || relative.startsWith("/")) return false;
  let root: string;
  let file: string;
  try {
    root = Deno.realPathSync(folder);
    file = Deno.realPathSync(`${folder}/${relative}`);
  } catch {
    return false;
  }
  if (!file.startsWith(root + "/")) return false;
  return Deno.statSync(file).isFile;
}

const range = readJson(rangeFile) as { current?: unknown; oldest?: unknown };
let manifest: any = null;
try {
  manifest = readJson(`${folder}/manifest.json`);
} catch (error) {
  say(`manifest.json cannot be read: ${(error as Error).message}`);
}
const entries: string[] = [];
if (manifest !== null && (typeof manifest !== "object" || Array.isArray(manifest))) {
  say("manifest.json is not a JSON object");
} else if (manifest !== null) {
  for (const key of ["id", "description", "version", "icon"]) {
    if (typeof manifest[key] !== "string" || manifest[key].trim() === "") say(`"${key}" must be a non-empty text`);
  }
  if (typeof manifest.version === "string" && !/^\d+\.\d+\.\d+([-+].*)?$/.test(manifest.version)) {
    say(`"version" ${JSON.stringify(manifest.version)} is not a semantic version (like 1.2.3)`);
  }
  if (typeof manifest.icon === "string" && manifest.icon.trim() !== "" && !fileInside(manifest.icon)) {
    say(`"icon" ${JSON.stringify(manifest.icon)} is not a file inside the package`);
  }
  const entry = manifest.entry === undefined ? "main.ts" : manifest.entry;
  if (typeof entry !== "string" || !fileInside(entry)) {
    say(`"entry" ${JSON.stringify(entry)} is not a file inside the package`);
  } else {
    entries.push(entry);
  }
  const version = manifest.apiVersion === undefined ? 1 : manifest.apiVersion;
  const oldest = Number(range.oldest);
  const current = Number(range.current);
  if (typeof version !== "number" || !Number.isInteger(version)) {
    say(`"apiVersion" must be a whole number`);
  } else if (version < oldest || version > current) {
    say(`"apiVersion" ${version} is outside the served range ${oldest} to ${current}`);
  }
  if (extraEntry) {
    if (fileInside(extraEntry)) entries.push(extraEntry);
    else say(`ORVEX_PACKAGE_SOURCE_ENTRY ${JSON.stringify(extraEntry)} is not a file inside the package`);
  }
}
for (const finding of findings) console.log(finding);
if (findings.length === 0) console.log(["entries:", ...entries].join("\n"));
CHECK

failed=0
for package in "$@"; do
  package=${package%/}
  if [ ! -d "$package" ]; then
    echo "manifest: $package: not a folder"
    failed=1
    continue
  fi
  if ! report=$(deno run --quiet --no-config --no-lock --allow-read "$work/manifest.ts" \
    "$package" "$runtime/api-version.json" "${ORVEX_PACKAGE_SOURCE_ENTRY:-}" 2>&1); then
    echo "manifest: $package: the check did not run: $(head -n 1 <<<"$report")"
    failed=1
    continue
  fi
  if [ "$(sed -n 1p <<<"$report")" != "entries:" ]; then
    printf '%s\n' "$report"
    failed=1
    continue
  fi
  while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    if ! output=$(cd "$package" && RUST_BACKTRACE=0 deno check --quiet --config "$work/deno.json" --no-lock "$entry" 2>&1); then
      failed=1
      # One line per diagnostic: "TS2322 [ERROR]: <message>" followed, a few lines on, by
      # "at file:///<path>:<line>:<column>".
      found=$(awk -v package="$package" '
        /^TS[0-9]+ \[ERROR\]: / { code = $1; message = $0; sub(/^TS[0-9]+ \[ERROR\]: /, "", message); next }
        code != "" && /^ +at file:\/\// {
          at = $2; sub(/^file:\/\//, "", at)
          printf "types: %s: %s: %s %s\n", package, at, code, message
          code = ""
        }' <<<"$output")
      if [ -n "$found" ]; then
        printf '%s\n' "$found"
      else
        echo "types: $package: $entry: $(grep -v '^$' <<<"$output" | head -n 1)"
      fi
    fi
  done < <(sed 1d <<<"$report")
done
exit "$failed"
