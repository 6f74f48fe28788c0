#!/usr/bin/env bash
# Checks the Debian packages of a directory (build/packages by default) on this machine, as
# root: what they hold (files, permissions, conffiles, maintainer scripts, fields), lintian,
# the desktop entry, the AppStream data and the systemd unit; then installs both, starts the
# server the way its unit does (as vantiro, with the settings file) and signs in with the
# sign-in it wrote, starts the application offscreen, offers the next version's packages through
# the server (the update path), upgrades to them, and purges both.
# It refuses to run where either package is already installed: a purge deletes the server's data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=$(cd "${1:-$root/build/packages}" && pwd)
started=$SECONDS

fail() {
    echo "package check: FAILED: $*" >&2
    exit 1
}
step() { echo "package check: $*"; }

[ "$(id -u)" -eq 0 ] || fail "run it as root (it installs and purges the packages)"
export DEBIAN_FRONTEND=noninteractive

version=$(sed -n 's/^project(Vantiro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
# The next build's version: what the server offers to the installed application.
next="${version%.*}.$((${version##*.} + 1))"
app_deb="$packages/vantiro_${version}_${arch}.deb"
server_deb="$packages/vantiro-server_${version}_${arch}.deb"
[ -f "$app_deb" ] && [ -f "$server_deb" ] || fail "no $app_deb and $server_deb (./dev package)"
for package in vantiro vantiro-server; do
    if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
        fail "$package is installed here; remove it first (the check purges it, with its data)"
    fi
done

work=$(mktemp -d /tmp/vantiro-package-check.XXXXXX)
chmod 755 "$work"
pids=()
installed=false
cleanup() {
    local code=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ $code -ne 0 ] && $installed; then
        echo "package check: purging what the check installed" >&2
        apt-get purge -y -qq vantiro vantiro-server >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- What the packages hold -------------------------------------------------------------------

step "contents of vantiro_${version}_${arch}.deb and vantiro-server_${version}_${arch}.deb"
field() { dpkg-deb -f "$1" "$2"; }
expect_field() {  # DEB FIELD TEXT: the field contains TEXT
    field "$1" "$2" | grep -qF -- "$3" || fail "$(basename "$1"): $2 lacks \"$3\": $(field "$1" "$2")"
}
for deb in "$app_deb" "$server_deb"; do
    [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): Version $(field "$deb" Version)"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb"): Architecture"
done
[ "$(field "$app_deb" Package)" = vantiro ] || fail "the application's package name"
[ "$(field "$server_deb" Package)" = vantiro-server ] || fail "the server's package name"
# dpkg-shlibdeps read the libraries from the binaries; plug-ins are named by hand.
for dependency in libqt6widgets6 libqt6network6 libqt6keychain1 libqcoro6core0 libqcoro6network0 \
    qt6-qpa-plugins; do
    expect_field "$app_deb" Depends "$dependency"
done
expect_field "$app_deb" Recommends "gnome-keyring | kwalletmanager"
for dependency in adduser libqt6sql6-sqlite libqt6httpserver6 libsodium23; do
    expect_field "$server_deb" Depends "$dependency"
done

# "MODE PATH" of every file a package holds, owned by root.
listing() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { if ($2 != "root/root") print "owner", $2, $6; print $1, $6 }' | sort
}
expected_app=$(
    {
        echo "-rwxr-xr-x ./usr/bin/vantiro"
        echo "-rw-r--r-- ./usr/lib/vantiro/plugins/vantiro_network.so"
        echo "-rwxr-xr-x ./usr/libexec/vantiro/vantiro-keychain"
        echo "-rw-r--r-- ./usr/share/applications/mg.vantiro.Vantiro.desktop"
        echo "-rw-r--r-- ./usr/share/metainfo/mg.vantiro.Vantiro.metainfo.xml"
        for size in 48 64 128 256 512; do
            echo "-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/vantiro.png"
        done
        echo "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/vantiro.svg"
        echo "-rw-r--r-- ./usr/share/man/man1/vantiro.1.gz"
        echo "-rw-r--r-- ./usr/share/doc/vantiro/copyright"
        echo "-rw-r--r-- ./usr/share/doc/vantiro/changelog.gz"
    } | sort
)
expected_server=$(
    {
        echo "-rwxr-xr-x ./usr/bin/vantiro-server"
        echo "-rw-r--r-- ./lib/systemd/system/vantiro-server.service"
        echo "-rw------- ./etc/vantiro-server/vantiro-server.env"
        echo "-rw-r--r-- ./usr/share/man/man1/vantiro-server.1.gz"
        echo "-rw-r--r-- ./usr/share/doc/vantiro-server/copyright"
        echo "-rw-r--r-- ./usr/share/doc/vantiro-server/changelog.gz"
    } | sort
)
diff <(echo "$expected_app") <(listing "$app_deb") || fail "vantiro: files (- expected, + found)"
diff <(echo "$expected_server") <(listing "$server_deb") || fail "vantiro-server: files (- expected, + found)"
for deb in "$app_deb" "$server_deb"; do
    if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep .; then
        fail "$(basename "$deb"): a directory is not root's 0755"
    fi
done

# The control archives: conffiles and maintainer scripts.
control_files() { dpkg-deb --ctrl-tarfile "$1" | tar -tvf - | awk '$1 !~ /^d/ { print $1, $6 }' | sort; }
[ "$(control_files "$app_deb")" = "$(printf '%s\n' "-rw-r--r-- ./control" "-rw-r--r-- ./md5sums")" ] ||
    fail "vantiro: control files: $(control_files "$app_deb")"
[ "$(control_files "$server_deb")" = "$(printf '%s\n' "-rw-r--r-- ./conffiles" "-rw-r--r-- ./control" \
    "-rw-r--r-- ./md5sums" "-rwxr-xr-x ./postinst" "-rwxr-xr-x ./postrm" "-rwxr-xr-x ./prerm")" ] ||
    fail "vantiro-server: control files: $(control_files "$server_deb")"
mkdir -p "$work/control"
dpkg-deb -e "$server_deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/vantiro-server/vantiro-server.env ] ||
    fail "vantiro-server: conffiles: $(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
    sh -n "$work/control/$script" || fail "$script: syntax"
    grep -q '^set -e$' "$work/control/$script" || fail "$script: no set -e"
done

step "lintian"
code=0
lintian --display-info "$app_deb" "$server_deb" >"$work/lintian.txt" 2>&1 || code=$?
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/    /' || true
[ $code -le 1 ] || fail "lintian did not run (exit code $code)"
grep -E '^E: ' "$work/lintian.txt" && fail "lintian reports errors"

step "desktop-file-validate, appstreamcli validate"
mkdir -p "$work/app"
dpkg-deb -x "$app_deb" "$work/app"
desktop-file-validate "$work/app/usr/share/applications/mg.vantiro.Vantiro.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$work/app/usr/share/metainfo/mg.vantiro.Vantiro.metainfo.xml" ||
    fail "appstreamcli validate"

# The next build's packages: the same files under the next version, served for the update.
reversion() {  # DEB NEWVERSION: writes the package with that version beside the work files
    local name dir="$work/reversion"
    name=$(field "$1" Package)
    rm -rf "$dir"
    dpkg-deb -R "$1" "$dir"
    sed -i "s/^Version: .*/Version: $2/" "$dir/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$dir" "$work/${name}_$2_${arch}.deb" >/dev/null
    rm -rf "$dir"
}
reversion "$app_deb" "$next"
reversion "$server_deb" "$next"

# --- Installed ----------------------------------------------------------------------------------

step "apt-get install ./vantiro_${version}_${arch}.deb ./vantiro-server_${version}_${arch}.deb"
installed=true
apt-get install -y -qq --no-install-recommends "$app_deb" "$server_deb" >"$work/apt.txt" 2>&1 ||
    { cat "$work/apt.txt"; fail "apt-get install"; }
dpkg -V vantiro vantiro-server || fail "dpkg -V: installed files differ from their md5sums"
[ "$(/usr/bin/vantiro-server --version)" = "vantiro-server $version" ] ||
    fail "vantiro-server --version: $(/usr/bin/vantiro-server --version)"
[ "$(/usr/bin/vantiro --version)" = "vantiro $version" ] || fail "vantiro --version"
# The keychain helper is where the application looks for it, and the application itself does not
# load the keychain.
code=0
/usr/libexec/vantiro/vantiro-keychain list k 2>/dev/null || code=$?
[ $code -eq 2 ] || fail "vantiro-keychain: exit code $code for an unknown operation"
if readelf -d /usr/bin/vantiro | grep -q keychain; then fail "vantiro links the keychain"; fi
# Qt Network comes with the network module, loaded after the first paint.
if readelf -d /usr/bin/vantiro | grep -q Network; then fail "vantiro links Qt Network"; fi
readelf -d /usr/lib/vantiro/plugins/vantiro_network.so | grep -q 'libQt6Network' ||
    fail "the network module does not link Qt Network"

IFS=: read -r _ _ uid _ _ home shell < <(getent passwd vantiro) || fail "no user vantiro"
[ "$uid" -lt 1000 ] && [ "$home" = /var/lib/vantiro-server ] && [ "$shell" = /usr/sbin/nologin ] ||
    fail "the user vantiro: uid $uid, home $home, shell $shell"
getent group vantiro >/dev/null || fail "no group vantiro"
[ "$(stat -c '%U:%G %a' /var/lib/vantiro-server)" = "vantiro:vantiro 700" ] ||
    fail "/var/lib/vantiro-server: $(stat -c '%U:%G %a' /var/lib/vantiro-server)"
[ "$(readlink /etc/systemd/system/multi-user.target.wants/vantiro-server.service)" = \
    /lib/systemd/system/vantiro-server.service ] || fail "the service is not enabled"

# Processes running /usr/bin/vantiro-server (a developer's own build runs from elsewhere).
installed_servers() {
    local exe
    for exe in /proc/[0-9]*/exe; do
        [ "$(readlink "$exe" 2>/dev/null)" = /usr/bin/vantiro-server ] && echo "${exe%/exe}"
    done
    return 0
}
if [ -d /run/systemd/system ]; then
    step "systemd runs here: the service is started; stopped for the check's own start"
    systemctl is-active --quiet vantiro-server || fail "the service did not start"
    systemctl stop vantiro-server
else
    step "systemd does not run here: the service was left alone"
    [ -z "$(installed_servers)" ] || fail "the package started the server without systemd"
fi
if command -v systemd-analyze >/dev/null; then
    step "systemd-analyze verify vantiro-server.service"
    systemd-analyze verify --man=no /lib/systemd/system/vantiro-server.service ||
        fail "systemd-analyze verify"
fi

step "the settings file names every setting of vantiro-server --help"
for variable in $(/usr/bin/vantiro-server --help | grep -o 'VANTIRO_[A-Z_]*' | sort -u); do
    grep -q "^#$variable=" /etc/vantiro-server/vantiro-server.env || fail "$variable is not in it"
done

# The operator's settings: a free port, the next version offered with its packages.
installers=/var/lib/vantiro-server/installers
install -d -m 0755 "$installers"
cp "$work/vantiro_${next}_${arch}.deb" "$installers/"
cat >>/etc/vantiro-server/vantiro-server.env <<EOF
VANTIRO_LISTEN=127.0.0.1:0
VANTIRO_APP_VERSION=$next
VANTIRO_INSTALLER_DIR=$installers
EOF

# Starts /usr/bin/vantiro-server as the unit does: its user, umask, no new privileges and no
# capabilities, its Environment= lines, then its EnvironmentFile= over them. Sets $port.
unit=/lib/systemd/system/vantiro-server.service
unit_value() { sed -n "s/^$1=//p" "$unit"; }
start_server() {
    local log="$work/server-$1.log" environment=(PATH=/usr/sbin:/usr/bin:/sbin:/bin) line file
    while IFS= read -r line; do environment+=("$line"); done < <(unit_value Environment)
    file=$(unit_value EnvironmentFile)
    file=${file#-}
    while IFS= read -r line; do
        case "$line" in '' | '#'* | ';'*) continue ;; esac
        line=${line%\"}
        environment+=("${line/=\"/=}")
    done <"$file"
    [ "$(unit_value NoNewPrivileges)" = yes ] && [ -z "$(unit_value CapabilityBoundingSet)" ] ||
        fail "the unit's privileges changed: update start_server"
    # shellcheck disable=SC2046 # ExecStart= is a command line, split into words as systemd does
    (
        cd /
        umask "$(unit_value UMask)"
        exec env -i "${environment[@]}" setpriv --reuid="$(unit_value User)" \
            --regid="$(unit_value Group)" --init-groups --no-new-privs --bounding-set=-all \
            --inh-caps=-all $(unit_value ExecStart)
    ) >"$log" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    local tries=0
    until grep -q 'listening on' "$log"; do
        kill -0 "$server_pid" 2>/dev/null || { cat "$log"; fail "the server stopped"; }
        tries=$((tries + 1))
        [ $tries -le 200 ] || { cat "$log"; fail "the server does not listen"; }
        sleep 0.1
    done
    port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$log")
    sed 's/^/    /' "$log"
}
stop_server() {
    kill "$server_pid"
    wait "$server_pid" || fail "the server's exit code was $? after SIGTERM"
}
api() { curl -sS --max-time 20 "$@"; }
sign_in() {  # the administrator's sign-in of sign-in.txt answers a session
    local email password answer
    email=$(sed -n 's/^admin-email: //p' /var/lib/vantiro-server/sign-in.txt)
    password=$(sed -n 's/^admin-password: //p' /var/lib/vantiro-server/sign-in.txt)
    [ -n "$email" ] && [ -n "$password" ] || fail "sign-in.txt: $(sed 's/password: .*/password: …/' /var/lib/vantiro-server/sign-in.txt)"
    grep -qF "$password" "$work"/server-*.log && fail "the server printed the password"
    answer=$(api -H 'Content-Type: application/json' \
        -d "{\"email\":\"$email\",\"password\":\"$password\"}" "http://127.0.0.1:$port/api/auth/login")
    echo "$answer" | grep -q '"token":"' && echo "$answer" | grep -q '"role":"admin"' ||
        fail "signing in as $email: $answer"
}

step "the server started as its unit does, then the first sign-in"
start_server first
[ "$(stat -c '%U %a' /var/lib/vantiro-server/sign-in.txt)" = "vantiro 600" ] ||
    fail "sign-in.txt: $(stat -c '%U %a' /var/lib/vantiro-server/sign-in.txt)"
[ "$(stat -c '%U' /var/lib/vantiro-server/vantiro.db)" = vantiro ] || fail "vantiro.db's owner"
sign_in

step "the update path: $version installed, $next offered"
downloads=$(api "http://127.0.0.1:$port/api/downloads")
echo "    /api/downloads: $downloads"
echo "$downloads" | grep -qF "\"app_version\":\"$next\"" &&
    echo "$downloads" | grep -qF "\"debian\":\"vantiro_${next}_${arch}.deb\"" ||
    fail "/api/downloads does not offer vantiro_${next}_${arch}.deb"
api -f -o "$work/downloaded.deb" "http://127.0.0.1:$port/download/vantiro_${next}_${arch}.deb" ||
    fail "downloading the package"
cmp -s "$work/downloaded.deb" "$installers/vantiro_${next}_${arch}.deb" || fail "the download differs"

step "the application offscreen, on this server"
mkdir -p "$work/home/.config/Vantiro" "$work/runtime"
chmod 700 "$work/runtime"
printf '[General]\nserver_api_url=http://127.0.0.1:%s/api\nserver_socket_url=http://127.0.0.1:%s\n' \
    "$port" "$port" >"$work/home/.config/Vantiro/Vantiro.conf"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen /usr/bin/vantiro >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
# It shows its sign-in screen and asks the server for the version; a crash ends it at once.
sleep 3
kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log"; fail "the application stopped"; }
kill "$app_pid"
wait "$app_pid" || true
if [ -s "$work/app.log" ]; then
    sed 's/^/    /' "$work/app.log"
    fail "the application printed something"
fi
stop_server

step "upgrade to $next (the downloaded package and the next server package)"
sum_before=$(sha256sum /var/lib/vantiro-server/sign-in.txt)
apt-get install -y -qq --no-install-recommends "$work/downloaded.deb" \
    "$work/vantiro-server_${next}_${arch}.deb" >"$work/apt.txt" 2>&1 ||
    { cat "$work/apt.txt"; fail "the upgrade"; }
for package in vantiro vantiro-server; do
    [ "$(dpkg-query -W -f='${Version}' "$package")" = "$next" ] || fail "$package was not upgraded"
done
grep -q "^VANTIRO_APP_VERSION=$next\$" /etc/vantiro-server/vantiro-server.env ||
    fail "the upgrade replaced the settings file"
! ls /etc/vantiro-server/*.dpkg-* 2>/dev/null || fail "the upgrade left a .dpkg-* file"
[ "$(sha256sum /var/lib/vantiro-server/sign-in.txt)" = "$sum_before" ] || fail "sign-in.txt changed"
start_server upgraded
sign_in
stop_server

step "apt-get purge vantiro vantiro-server"
dpkg -L vantiro vantiro-server >"$work/files.txt"
apt-get purge -y -qq vantiro vantiro-server >"$work/apt.txt" 2>&1 || { cat "$work/apt.txt"; fail "purge"; }
installed=false
for package in vantiro vantiro-server; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed)
    [ "$status" = not-installed ] || fail "$package is still $status"
done
while IFS= read -r path; do
    [ -d "$path" ] && continue  # directories shared with other packages stay
    [ ! -e "$path" ] || fail "$path is left"
done <"$work/files.txt"
for path in /etc/vantiro-server /var/lib/vantiro-server \
    /etc/systemd/system/multi-user.target.wants/vantiro-server.service \
    /var/lib/systemd/deb-systemd-helper-enabled/vantiro-server.service.dsh-also \
    /var/lib/systemd/deb-systemd-helper-masked/vantiro-server.service; do
    [ ! -e "$path" ] || fail "$path is left"
done
if grep -rqs vantiro /var/lib/systemd/deb-systemd-helper-enabled; then
    fail "deb-systemd-helper still lists the service"
fi
getent passwd vantiro >/dev/null && step "the system user vantiro stays, as Debian keeps system users"

step "passed in $((SECONDS - started)) s"
