# The one list of the Debian packages that the scripts need, by group, and
# need_packages, which installs the missing ones. Sourced by the scripts;
# add a package to the group of the script that needs it.

# Building and running the tool: all the demo needs.
packages_build="cmake make g++"
# The Linux suites: unit tests, end-to-end runs, card images (as root).
packages_test="libgtest-dev libgmock-dev python3 strace locales util-linux
  procps mount fuse3 exfat-fuse exfatprogs fusefat dosfstools"
# The Windows suite: the cross compiler, GoogleTest's sources, Wine, and
# Python for its end-to-end runs; localedef for its Japanese locale, tmux
# to read what the console shows, setarch to run Wine with a fixed layout.
packages_windows="g++-mingw-w64-x86-64-posix googletest wine64 python3
  locales tmux util-linux"
# scripts/lint.sh; the Windows sources are checked against mingw-w64's C
# and C++ headers.
packages_lint="clang-format clang-tidy cppcheck mingw-w64-x86-64-dev
  g++-mingw-w64-x86-64-posix"
# scripts/package.sh.
packages_package="dpkg-dev groff-base man-db unzip lintian"
# scripts/fuzz.sh.
packages_fuzz="clang libclang-rt-14-dev"
# bench/run.sh: the plot, the counts, the exFAT card (as root). The Wine
# line uses the windows group where it is installed; the kernel cards'
# virtual machine installs its own (tests/kernel_cards.sh).
packages_bench="python3 gnuplot strace time util-linux fuse3 exfat-fuse
  exfatprogs"

# The same, said for systems without apt.
needs_build="CMake 3.25 or later, make, g++ (C++17)"
needs_test="GoogleTest and GoogleMock, Python 3, strace; as root also FUSE 3,
    exfat-fuse, exfatprogs, fusefat, dosfstools"
needs_windows="mingw-w64 (x86_64-w64-mingw32-g++-posix), GoogleTest's sources
    in /usr/src/googletest, Wine (wine64), localedef, tmux, setarch"
needs_lint="clang-format, clang-tidy, cppcheck, mingw-w64's C and C++ headers"
needs_package="dpkg-deb, man, unzip, lintian"
needs_fuzz="clang with libFuzzer"
needs_bench="Python 3, gnuplot, strace, GNU time; as root also FUSE 3,
    exfat-fuse, exfatprogs"

# need_packages GROUP...: makes sure every package of the groups is
# installed. Installs the missing ones with apt-get as root, else through
# sudo; without either, prints the apt-get line to run and fails. On a
# system without apt-get and dpkg, says what the groups need and fails,
# unless NO_PACKAGE_CHECK=1 says that it is all there.
need_packages() {
  [ "${NO_PACKAGE_CHECK:-}" = 1 ] && return 0
  if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    echo "This script installs what it needs with apt-get (Debian, Ubuntu)," >&2
    echo "which this system lacks. It needs:" >&2
    for group; do
      eval "echo \"  \$needs_$group\"" >&2
    done
    echo "Install those, then run it again with NO_PACKAGE_CHECK=1." >&2
    return 1
  fi
  need_missing=
  for group; do
    eval "need_list=\$packages_$group"
    for p in $need_list; do
      case " $need_missing " in *" $p "*) continue ;; esac
      dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' ||
        need_missing="$need_missing $p"
    done
  done
  [ -n "$need_missing" ] || return 0
  need_missing=${need_missing# }
  if [ "$(id -u)" = 0 ]; then
    need_sudo=
  elif command -v sudo >/dev/null; then
    need_sudo=sudo
  else
    echo "Missing packages: $need_missing" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get install $need_missing" >&2
    return 1
  fi
  # One line; apt's own output only when it fails.
  echo "Installing: $need_missing"
  need_log=$(mktemp)
  if ! { $need_sudo apt-get update -q &&
         $need_sudo env DEBIAN_FRONTEND=noninteractive \
           apt-get install -y -q $need_missing; } >"$need_log" 2>&1; then
    tail -n 20 "$need_log" >&2
    rm -f "$need_log"
    return 1
  fi
  rm -f "$need_log"
}
