#!/usr/bin/env bash
# Runs one of the browser end-to-end scripts as a plain user (nobody), the
# way a user's browser runs: the checkout and its build may sit in a folder
# only root can enter (a CI clone in a private temporary folder), so what
# the script needs is copied first into a folder of the run's own that the
# plain user can read: the harness and the companion's identifiers, the
# programs (the window's with its guard and its player movie, the capture
# tool's save module), and the extension. Each argument "@BUILD@" stands for
# that copy's build folder.
#   plain_user.sh SOURCE_DIR BUILD_DIR SCRIPT ARG...
set -euo pipefail
source_dir=$1 build_dir=$2 script=$3
shift 3

copy=$(mktemp -d "${TMPDIR:-/tmp}/clipwarden-plain-user-XXXXXX")
trap 'rm -rf --one-file-system "$copy"' EXIT
chmod 755 "$copy"
mkdir -p "$copy/src/browser/tests/e2e" "$copy/build/bin" "$copy/build/share"
cp "$source_dir"/browser/tests/e2e/*.py "$copy/src/browser/tests/e2e/"
cp "$source_dir/browser/CompanionIds.h" "$copy/src/browser/"
cp "$build_dir/bin/clipwarden-capture" "$build_dir/bin/clipwarden-browser-host" \
  "$build_dir/bin/libclipwarden-save.so" "$copy/build/bin/"
# The window's programs, where the build has the Qt layers.
for program in clipwarden clipwarden-guard pvFLVPlayer.dat; do
  if [[ -e "$build_dir/bin/$program" ]]; then cp "$build_dir/bin/$program" "$copy/build/bin/"; fi
done
cp -r "$build_dir/share/clipwarden" "$copy/build/share/"
chmod -R a+rX "$copy"

args=()
for arg in "$@"; do
  [[ "$arg" == @BUILD@ ]] && arg=$copy/build
  args+=("$arg")
done
# Not exec: the copy goes when the script has ended.
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -u PYTHONPYCACHEPREFIX PYTHONDONTWRITEBYTECODE=1 TMPDIR=/tmp \
  /usr/bin/python3 "$copy/src/browser/tests/e2e/$script" "${args[@]}"
