# shellcheck shell=bash
# The build record of a release, BUILDINFO, in the spirit of Debian's
# .buildinfo: every input of the exe beside the source, one "Field: value"
# line each, so that a rebuild that differs can say which input did.
# Sourced by release.sh (which writes it), reproduce.sh (which compares a
# machine against it) and build-root.sh (which installs its versions).

# The Debian packages whose versions shape the exe: the mingw-w64 compiler
# and its runtime, binutils, the headers, the zlib and JSON headers built
# in, and the build tools.
buildinfo_packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime
  gcc-mingw-w64-base binutils-mingw-w64-x86-64 mingw-w64-common mingw-w64-x86-64-dev
  libz-mingw-w64-dev nlohmann-json3-dev cmake cmake-data ninja-build
)

# buildinfo_read FILE [NAME]: the build record FILE (NAME in messages),
# checked line by line, on standard output; a record from anywhere else is
# refused whole, with the line that is wrong, and nothing of it is used. Every value is held to the
# characters its field may have (Debian's for package names and versions),
# so that none can become an option, a word or a command where it is used.
buildinfo_read() {
  local LC_ALL=C file=$1 name_shown=${2:-$1} line field value n=0 seen=" " name version rest
  local hex='[0-9a-f]{64}'
  local deb_name='[a-z0-9][a-z0-9+.-]+'
  local deb_version='([0-9]+:)?[0-9][A-Za-z0-9.+~-]*'
  local url='https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~/%-]*)?'
  local text='[ -~]+'
  local packages=" ${buildinfo_packages[*]} "
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    echo "buildinfo: $name_shown: no such readable file" >&2
    return 1
  fi
  if (($(stat -c %s -- "$file") > 65536)); then
    echo "buildinfo: $name_shown: larger than a build record ever is (64 KiB)" >&2
    return 1
  fi
  # read drops NUL bytes without a word: refused before reading.
  if [ "$(tr -d '\000' <"$file" | wc -c)" != "$(stat -c %s -- "$file")" ]; then
    echo "buildinfo: $name_shown: holds a NUL byte" >&2
    return 1
  fi
  local checked_lines=()
  buildinfo_bad() { echo "buildinfo: $name_shown line $n: $1" >&2; }
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if ! [[ $line =~ ^([A-Z][A-Za-z0-9-]*):\ (.*)$ ]]; then
      buildinfo_bad "not a \"Field: value\" line"
      return 1
    fi
    field=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    case $field in
      Package | Patch | Source) ;;
      *)
        if [[ $seen == *" $field "* ]]; then
          buildinfo_bad "$field is given twice"
          return 1
        fi
        seen+="$field "
        ;;
    esac
    local ok=0
    case $field in
      Format) [ "$value" != "ZELKORA-Setup buildinfo 1" ] || ok=1 ;;
      Version) [[ ! $value =~ ^[0-9]{1,5}(\.[0-9]{1,5}){2,3}(-[0-9A-Za-z.]+)?$ ]] || ok=1 ;;
      Commit) [[ ! $value =~ ^([0-9a-f]{40}|[0-9a-f]{64}|unknown)$ ]] || ok=1 ;;
      Commit-State) [[ ! $value =~ ^(clean|uncommitted\ changes|unknown)$ ]] || ok=1 ;;
      Config-SHA256 | Exe-SHA256) [[ ! $value =~ ^$hex$ ]] || ok=1 ;;
      GitHub-API | Modrinth-API) [[ ! $value =~ ^$url$ ]] || ok=1 ;;
      Build-Origin | Build-Root-Archive) [[ ! $value =~ ^$text$ ]] || ok=1 ;;
      Build-Root) [[ ! $value =~ ^(none|Debian\ 12\ build\ root)$ ]] || ok=1 ;;
      Package)
        if [[ $value =~ ^($deb_name)\ ($deb_version|\(not\ installed\))$ ]]; then
          name=${BASH_REMATCH[1]}
          if [[ $packages != *" $name "* ]]; then
            buildinfo_bad "$name is not one of the packages a build record names"
            return 1
          fi
          if [[ $seen == *" Package:$name "* ]]; then
            buildinfo_bad "Package $name is given twice"
            return 1
          fi
          seen+="Package:$name "
          ok=1
        fi
        ;;
      Patch) [[ ! $value =~ ^[A-Za-z0-9][A-Za-z0-9._-]*\.patch\ SHA256:$hex$ ]] || ok=1 ;;
      Source)
        if [[ $value =~ ^($deb_name)\ ($deb_version)\ ([^ ]+)\ SHA256:$hex$ ]]; then
          name=${BASH_REMATCH[1]} version=${BASH_REMATCH[2]} rest=${BASH_REMATCH[4]}
          # The .dsc is the package's own: NAME_VERSION.dsc, without the epoch.
          [ "$rest" != "${name}_${version#*:}.dsc" ] || ok=1
        elif [[ $value =~ ^$deb_name\ $deb_version\ \(\.dsc\ digest\ not\ recorded\)$ ]]; then
          ok=1
        fi
        ;;
      *)
        buildinfo_bad "$field is not a field of a build record"
        return 1
        ;;
    esac
    if ((!ok)); then
      buildinfo_bad "not a valid $field value"
      return 1
    fi
    checked_lines+=("$line")
  done <"$file"
  ((${#checked_lines[@]})) || {
    echo "buildinfo: $name_shown: empty" >&2
    return 1
  }
  printf '%s\n' "${checked_lines[@]}"
}

# buildinfo_inputs TOP PREFIX [ROOT]: this machine's inputs: whether a build
# root made the exe, the packages as installed (in ROOT, a build root's
# folder, when given), our patches and, with PREFIX (a mingw library
# prefix), the source packages its libraries were built from with their
# .dsc's SHA-256.
buildinfo_inputs() {
  local top=$1 prefix=$2 root=${3:-} p v dsc name admin=()
  if [ -n "$root" ]; then
    echo "Build-Root: Debian 12 build root"
    admin=(--admindir="$root/var/lib/dpkg")
  else
    echo "Build-Root: none"
  fi
  for p in "${buildinfo_packages[@]}"; do
    v=$(dpkg-query "${admin[@]}" -W -f='${Version}' "$p" 2>/dev/null) || v="(not installed)"
    echo "Package: $p $v"
  done
  for p in "$top"/cmake/patches/*.patch; do
    echo "Patch: $(basename "$p") SHA256:$(sha256sum <"$p" | cut -c1-64)"
  done
  [ -n "$prefix" ] || return 0
  if [ -f "$prefix/source-packages.sha256" ]; then
    # "HEX  NAME_VERSION.dsc", as sha256sum writes it.
    while read -r v dsc; do
      name=${dsc%%_*}
      p=${dsc#*_}
      echo "Source: $name ${p%.dsc} $dsc SHA256:$v"
    done <"$prefix/source-packages.sha256"
  else
    # A library cache from before the digests were recorded: versions only.
    head -n 3 "$prefix/versions.txt" | while IFS='=' read -r name v; do
      echo "Source: $name $v (.dsc digest not recorded)"
    done
  fi
}

# buildinfo_differences RECORDED: the lines of the record RECORDED that
# differ from this machine's lines on standard input, one
# "  FIELD NAME: VALUE here, VALUE in BUILDINFO" line each. Only the kinds of
# field the machine's side has are compared. Silent when all agree.
buildinfo_differences() {
  LC_ALL=C awk '
    function parse(line) {
      field = substr(line, 1, index(line, ":") - 1)
      value = substr(line, index(line, ":") + 2)
      key = field
      if (field == "Package" || field == "Source" || field == "Patch") {
        key = field " " substr(value, 1, index(value " ", " ") - 1)
        value = substr(value, index(value " ", " ") + 1)
      }
    }
    /^[A-Za-z0-9-]+: / {
      parse($0)
      if (NR != FNR) { here[key] = value; kinds[field] = 1 }
      else { recorded[key] = value; kind[key] = field }
    }
    END {
      for (k in here) {
        if (!(k in recorded)) print "  " k ": " here[k] " here, nothing in BUILDINFO"
        else if (here[k] != recorded[k]) print "  " k ": " here[k] " here, " recorded[k] " in BUILDINFO"
      }
      for (k in recorded) {
        if ((kind[k] in kinds) && !(k in here)) print "  " k ": nothing here, " recorded[k] " in BUILDINFO"
      }
    }' "$1" - | LC_ALL=C sort
}

# buildinfo_missing KIND...: of the record on standard input, the versions
# of each KIND (Package, Source) that Debian's archive no longer serves,
# one "KIND NAME VERSION" line each, asked with package lists of our own
# (source_apt, apt.sh). Status 2 when the archive cannot be asked.
buildinfo_missing() {
  local work field name version rest kinds=" $* " apt_opts=() types=()
  # Only the package lists asked about: Debian's are tens of MB.
  [[ $kinds != *" Package "* ]] || types+=(deb)
  [[ $kinds != *" Source "* ]] || types+=(deb-src)
  work=$(mktemp -d)
  source_apt "$work/apt" "${types[@]}"
  if ! apt-get "${apt_opts[@]}" -o Debug::NoLocking=1 -qq update >"$work/log" 2>&1; then
    head -n 3 "$work/log" >&2
    rm -rf "$work"
    return 2
  fi
  while read -r field name version rest; do
    field=${field%:}
    if [[ $kinds != *" $field "* ]] || [ "$version" = "(not" ]; then continue; fi
    if [ "$field" = Package ]; then
      # Only the archive's: an installed version is no answer.
      apt-cache "${apt_opts[@]}" -o Dir::State::status=/dev/null show "$name=$version" 2>/dev/null |
        grep -q '^Package:' || echo "$field $name $version"
    else
      apt-get "${apt_opts[@]}" -o Debug::NoLocking=1 --print-uris source "$name=$version" >/dev/null 2>&1 ||
        echo "$field $name $version"
    fi
  done
  rm -rf "$work"
}

# Whether this machine is a Debian 12 host, whose own packages make the exe;
# elsewhere a Debian 12 build root does (release/build-root.sh).
debian12_host() {
  [ -r /etc/os-release ] || return 1
  # shellcheck disable=SC1091
  [ "$(. /etc/os-release && echo "${ID:-}-${VERSION_ID:-}")" = debian-12 ]
}
