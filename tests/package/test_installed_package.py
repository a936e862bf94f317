#!/usr/bin/python3
"""The Debian package, installed and used as a user would.

Packs this build tree with CPack (the install rules and package settings
that scripts/package.sh uses, without its separate Release build), runs
scripts/check-package.sh on the result (lintian, desktop-file-validate,
appstreamcli), checks what the package holds, installs it, and checks the
installed programs:

- `lintwick-cli --version` prints the project's version;
- `lintwick-cli scan` on a copy of the camera samples prints exactly what
  the build tree's lintwick-cli prints;
- its man page documents every command and option its --help lists;
- the installed Lintwick opens its window under Xvfb, draws it and exits
  with status 0 when the window is closed (the start-up scenario's checks).

Then it removes the package again.

Where it installs: with --install system (as root; the CI sets
LINTWICK_PACKAGE_TEST_INSTALL=system) apt-get installs the package on this
machine, as `apt install ./lintwick_....deb` does, and purges it afterwards.
Otherwise the package is unpacked into a throwaway folder with dpkg-deb -x,
the programs run from there against this machine's libraries, and apt-get
only simulates the installation, to show that its Depends can be met.

Exit status 0 when everything holds, 1 when something does not, 77 (skip)
when Xvfb is missing and so the window cannot be checked.
"""

import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import harness  # noqa: E402
import scenario_startup_close  # noqa: E402
from harness import check, log  # noqa: E402

from PIL import Image  # noqa: E402

PACKAGE = "lintwick"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
APT_LOCK_WAIT = ["-o", "DPkg::Lock::Timeout=300"]


def run(argv, **kwargs):
    """Runs argv and returns its CompletedProcess, stdout and stderr as text."""
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kwargs)


def run_checked(argv, what, **kwargs):
    result = run(argv, **kwargs)
    check(result.returncode == 0, "%s failed with status %d:\n%s%s"
          % (what, result.returncode, result.stdout, result.stderr))
    return result


# ----------------------------------------------------------------------
def make_package(args, folder):
    log("packing the build tree with cpack")
    run_checked([args.cpack, "-G", "DEB", "-B", folder,
                 "--config", os.path.join(args.build_dir, "CPackConfig.cmake")],
                "cpack", cwd=args.build_dir)
    debs = glob.glob(os.path.join(folder, "*.deb"))
    check(len(debs) == 1, "cpack made %d .deb files, not one: %s" % (len(debs), debs))
    log("made %s" % os.path.basename(debs[0]))
    return debs[0]


def check_debian_tools(deb):
    result = run([os.path.join(SOURCE_DIR, "scripts", "check-package.sh"), deb])
    print(result.stdout + result.stderr, end="", flush=True)
    check(result.returncode == 0, "scripts/check-package.sh rejects the package")


def control_fields(deb):
    text = run_checked(["dpkg-deb", "--field", deb], "dpkg-deb --field").stdout
    fields, name = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and name is not None:
            fields[name] += "\n" + line
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


def check_control(deb, version):
    fields = control_fields(deb)
    log("Depends: %s" % fields.get("Depends"))

    check(fields.get("Package") == PACKAGE, "the package is named %r" % fields.get("Package"))
    check(re.fullmatch(re.escape(version) + r"-\d+", fields.get("Version", "")),
          "the package's version %r is not %s-N" % (fields.get("Version"), version))
    for name, expected in (("Section", "graphics"), ("Priority", "optional")):
        check(fields.get(name) == expected, "%s is %r, not %r" % (name, fields.get(name), expected))
    check(re.search(r"<[^@>]+@[^>]+>", fields.get("Maintainer", "")),
          "the Maintainer field %r names no address" % fields.get("Maintainer"))

    # Only dpkg-shlibdeps writes these, with the versions the binaries need.
    depends = fields.get("Depends", "")
    for library in ("libexiv2-27", "libc6", "libstdc++6"):
        check(re.search(r"\b%s \(>= [^)]+\)" % re.escape(library), depends),
              "Depends does not carry %s with a computed version: %s" % (library, depends))


def check_contents(root, version):
    """What a desktop needs, as the package lays it out."""
    for program in ("Lintwick", "lintwick-cli"):
        path = os.path.join(root, "usr/bin", program)
        check(os.path.isfile(path) and os.access(path, os.X_OK), "the package has no program %s" % path)

    for path in ("usr/share/doc/lintwick/copyright",
                 "usr/share/doc/lintwick/changelog.Debian.gz",
                 "usr/share/man/man1/Lintwick.1.gz",
                 "usr/share/man/man1/lintwick-cli.1.gz",
                 "usr/share/icons/hicolor/scalable/apps/lintwick.svg"):
        check(os.path.isfile(os.path.join(root, path)), "the package has no %s" % path)

    for size in ICON_SIZES:
        path = os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/lintwick.png" % (size, size))
        check(os.path.isfile(path), "the package has no %d-px icon" % size)
        with Image.open(path) as icon:
            check(icon.size == (size, size), "the %d-px icon is %d x %d" % ((size,) + icon.size))

    desktop = _desktop_entry(os.path.join(root, "usr/share/applications/lintwick.desktop"))
    check(desktop.get("Exec") == "Lintwick %F" and desktop.get("Icon") == "lintwick",
          "the desktop entry starts %r with icon %r, not Lintwick %%F (the files and folders opened with it) "
          "with lintwick" % (desktop.get("Exec"), desktop.get("Icon")))
    check("inode/directory" in desktop.get("MimeType", "").split(";"),
          "the desktop entry does not offer to open folders: MimeType %r" % desktop.get("MimeType"))

    metainfo = ElementTree.parse(os.path.join(root, "usr/share/metainfo/org.lintwick.Lintwick.metainfo.xml"))
    releases = [r.get("version") for r in metainfo.getroot().iter("release")]
    check(releases[:1] == [version], "the metainfo's latest release is %s, not %s" % (releases[:1], version))
    launchables = [l.text for l in metainfo.getroot().iter("launchable")]
    check(launchables == ["lintwick.desktop"], "the metainfo launches %s" % launchables)

    with gzip.open(os.path.join(root, "usr/share/doc/lintwick/changelog.Debian.gz"), "rt") as changelog:
        first = changelog.readline()
    check(first.startswith("lintwick (%s-" % version), "the changelog begins %r" % first)


def _desktop_entry(path):
    entry = {}
    with open(path) as handle:
        for line in handle:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


# ----------------------------------------------------------------------
class SystemInstall:
    """apt-get installs the package on this machine and purges it again."""

    def __init__(self, deb):
        self.deb = deb
        self.root = "/"

    def __enter__(self):
        check(os.geteuid() == 0, "--install system needs root")
        state = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout
        check("installed" not in state.split(),
              "a %s package is installed already; this test would replace and remove it" % PACKAGE)

        log("apt-get install %s" % self.deb)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        try:
            run_checked(["apt-get", "install", "-y", "-q"] + APT_LOCK_WAIT + [self.deb],
                        "apt-get install", env=env)
            check(run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout == "install ok installed",
                  "dpkg does not list %s as installed" % PACKAGE)
            check(shutil.which("lintwick-cli") == "/usr/bin/lintwick-cli",
                  "lintwick-cli on the PATH is %s" % shutil.which("lintwick-cli"))
        except BaseException:
            self._purge()
            raise

        return self

    def __exit__(self, *exc):
        self._purge()
        return False

    def _purge(self):
        log("apt-get purge %s" % PACKAGE)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run_checked(["apt-get", "purge", "-y", "-q"] + APT_LOCK_WAIT + [PACKAGE], "apt-get purge", env=env)
        for program in ("/usr/bin/Lintwick", "/usr/bin/lintwick-cli"):
            check(not os.path.exists(program), "%s is still there after the purge" % program)


class ThrowawayInstall:
    """The package unpacked into a temporary folder; apt-get only simulates
    the installation, which fails when a Depends cannot be met."""

    def __init__(self, deb):
        self.deb = deb
        self.root = None

    def __enter__(self):
        result = run_checked(["apt-get", "-s", "install", self.deb], "apt-get -s install (simulated)")
        # (A machine that has this very package installed already has nothing to do.)
        check(re.search(r"^Inst %s |^%s is already the newest version" % (PACKAGE, PACKAGE), result.stdout, re.M),
              "the simulated installation would not install %s:\n%s" % (PACKAGE, result.stdout))
        log("apt-get can install it here (simulated)")

        self.root = tempfile.mkdtemp(prefix="lintwick-package-root-")
        run_checked(["dpkg-deb", "-x", self.deb, self.root], "dpkg-deb -x")
        log("unpacked into %s" % self.root)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)
        return False


# ----------------------------------------------------------------------
def check_installed_cli(cli, args, work):
    version = run_checked([cli, "--version"], "lintwick-cli --version").stdout
    check(version == args.expected_version + "\n",
          "the installed lintwick-cli --version prints %r, not %r" % (version, args.expected_version))
    log("installed lintwick-cli --version: %s" % version.strip())

    samples = os.path.join(work, "samples")
    shutil.copytree(args.corpus, samples)
    installed = run_checked([cli, "scan", samples], "the installed lintwick-cli scan").stdout
    built = run_checked([args.cli, "scan", samples], "the build tree's lintwick-cli scan").stdout
    check(installed.strip(), "the installed lintwick-cli lists nothing in the camera samples")
    check(installed == built, "the installed and the built lintwick-cli list different files:\n"
          "installed:\n%s\nbuilt:\n%s" % (installed, built))
    log("both lintwick-cli list the same %d files" % len(installed.splitlines()))


def check_man_page_follows_help(cli, root):
    """help2man made the man page from this very --help: every command and
    option it lists is documented there."""
    help_text = run_checked([cli, "--help"], "lintwick-cli --help").stdout
    words = re.findall(r"^  ([a-z-]+) {2,}\S", help_text, re.M)
    check({"scan", "remove", "--json", "--version"} <= set(words),
          "--help lists %s, not the commands and options" % words)

    page = run_checked(["man", "-l", os.path.join(root, "usr/share/man/man1/lintwick-cli.1.gz")],
                       "man lintwick-cli", env=dict(os.environ, MANWIDTH="200")).stdout
    missing = [w for w in words if not re.search(r"^\s+%s(\s|$)" % re.escape(w), page, re.M)]
    check(not missing, "the man page does not document %s" % missing)


def check_window(app, artefacts):
    if shutil.which("Xvfb") is None:
        raise harness.ScenarioSkipped("Xvfb is not installed: the window was not checked")

    log("starting the installed %s under Xvfb" % app)
    os.makedirs(artefacts, exist_ok=True)
    scenario_startup_close.scenario(types.SimpleNamespace(app=app, artefacts=artefacts, window_manager=None,
                                                               close_with=None))


# ----------------------------------------------------------------------
def test(args):
    work = tempfile.mkdtemp(prefix="lintwick-package-test-")
    try:
        deb = make_package(args, os.path.join(work, "package"))
        check_debian_tools(deb)
        check_control(deb, args.expected_version)

        installer = SystemInstall(deb) if args.install == "system" else ThrowawayInstall(deb)
        with installer:
            root = installer.root
            check_contents(root, args.expected_version)
            cli = os.path.join(root, "usr/bin/lintwick-cli")
            check_installed_cli(cli, args, work)
            check_man_page_follows_help(cli, root)
            check_window(os.path.join(root, "usr/bin/Lintwick"), args.artefacts)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, help="the configured and built build tree")
    parser.add_argument("--cpack", default="cpack", help="the cpack program")
    parser.add_argument("--cli", required=True, help="the build tree's lintwick-cli")
    parser.add_argument("--corpus", required=True, help="the folder of camera samples")
    parser.add_argument("--expected-version", required=True, help="the project's version")
    parser.add_argument("--artefacts", required=True, help="folder for the window's screenshots and logs")
    parser.add_argument("--install", choices=["system", "throwaway"],
                        default=os.environ.get("LINTWICK_PACKAGE_TEST_INSTALL", "throwaway"),
                        help="install with apt-get on this machine (root), or unpack into a "
                             "throwaway folder (default: $LINTWICK_PACKAGE_TEST_INSTALL or throwaway)")
    args = parser.parse_args()

    shutil.rmtree(args.artefacts, ignore_errors=True)
    log("installing %s" % ("on this machine with apt-get" if args.install == "system"
                           else "into a throwaway folder"))
    try:
        test(args)
    except harness.ScenarioSkipped as reason:
        print("SKIP: %s" % reason)
        return harness.SKIP_EXIT_CODE
    except harness.TestFailure as failure:
        print("FAIL: %s" % failure)
        if os.path.isdir(args.artefacts):
            print("Screenshots and logs of the window: %s" % args.artefacts)
        return 1

    shutil.rmtree(args.artefacts, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
