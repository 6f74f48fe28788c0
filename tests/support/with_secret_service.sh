#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with gnome-keyring's Secret Service, unlocked
# with a throw-away password, in a throw-away home. Nothing of the user's keyring is touched.
set -euo pipefail
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "with_secret_service: $tool is missing (run ./dev deps)" >&2; exit 1; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
    if ! printf "%s" "throw-away-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$HOME/keyring.log"; then
        echo "with_secret_service: gnome-keyring-daemon could not start:" >&2; cat "$HOME/keyring.log" >&2; exit 1
    fi
    exec "$@"' with_secret_service "$@"
