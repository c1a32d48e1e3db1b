#!/usr/bin/python3
"""scripts/deb-src-entries on the sources lists that Debian 12 writes: the
installer's one-line /etc/apt/sources.list and the deb822 debian.sources of
its container images, and the variations apt accepts in both."""
import contextlib
import importlib.machinery
import io
import sys
import tempfile
import types
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "deb-src-entries"
loader = importlib.machinery.SourceFileLoader("deb_src_entries", str(SCRIPT))
# Loaded as a module of its own, under its name (the script has no .py ending).
entries = types.ModuleType(loader.name)
entries.__file__ = str(SCRIPT)
sys.modules[loader.name] = entries
loader.exec_module(entries)

# What the Debian 12 installer writes, with a network mirror.
INSTALLER_SOURCES_LIST = """\
#deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 NETINST]/ bookworm main

deb http://deb.debian.org/debian/ bookworm main non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware

deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware

# bookworm-updates, to get updates before a point release is made;
deb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware
"""

# /etc/apt/sources.list.d/debian.sources of the debian:12 container image.
CONTAINER_DEBIAN_SOURCES = """\
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
# http://snapshot.debian.org/archive/debian-security/20250520T000000Z
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""


class OneLineTest(unittest.TestCase):
    def test_the_installers_list_gives_one_deb_src_line_per_deb_line(self):
        self.assertEqual(entries.one_line_entries(INSTALLER_SOURCES_LIST, "bookworm"), [
            "deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware",
            "deb-src http://security.debian.org/debian-security bookworm-security main"
            " non-free-firmware",
            "deb-src http://deb.debian.org/debian/ bookworm-updates main non-free-firmware",
        ])

    def test_variations(self):
        cases = [
            ("options in brackets are kept",
             "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://m/debian bookworm main",
             ["deb-src [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://m/debian bookworm"
              " main"]),
            ("options with blanks inside the brackets",
             "deb [ arch=amd64 ] http://m/debian bookworm main",
             ["deb-src [ arch=amd64 ] http://m/debian bookworm main"]),
            ("a comment after the entry is left out",
             "deb http://m/debian bookworm main  # the mirror", ["deb-src http://m/debian bookworm main"]),
            ("tabs and leading blanks", "\tdeb\thttp://m/debian\tbookworm\tmain contrib",
             ["deb-src http://m/debian bookworm main contrib"]),
            ("another release", "deb http://m/debian bullseye main", []),
            ("a suite that only starts like the release", "deb http://m/debian bookworm-backports main",
             []),
            ("a commented-out entry", "# deb http://m/debian bookworm main", []),
            ("another archive's suite", "deb https://packages.cloud.google.com/apt cloud-sdk-bookworm main",
             []),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(entries.one_line_entries(text, "bookworm"), expected)


class Deb822Test(unittest.TestCase):
    def test_the_container_images_sources_give_deb_src_stanzas(self):
        self.assertEqual(entries.deb822_entries(CONTAINER_DEBIAN_SOURCES, "bookworm"), [
            "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\n"
            "Components: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg",
            "Types: deb-src\nURIs: http://deb.debian.org/debian-security\n"
            "Suites: bookworm-security\nComponents: main\n"
            "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg",
        ])

    def test_variations(self):
        cases = [
            ("only the release's suites are kept",
             "Types: deb\nURIs: http://m/debian\nSuites: bookworm bullseye bookworm-backports\n"
             "Components: main\n",
             ["Types: deb-src\nURIs: http://m/debian\nSuites: bookworm\nComponents: main"]),
            ("a stanza of both types",
             "Types: deb deb-src\nURIs: http://m/debian\nSuites: bookworm\nComponents: main\n",
             ["Types: deb-src\nURIs: http://m/debian\nSuites: bookworm\nComponents: main"]),
            ("a disabled stanza",
             "Types: deb\nURIs: http://m/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n",
             []),
            ("a source stanza only",
             "Types: deb-src\nURIs: http://m/debian\nSuites: bookworm\nComponents: main\n", []),
            ("another archive",
             "Types: deb\nURIs: https://deb.nodesource.com/node_20.x\nSuites: nodistro\n"
             "Components: main\nArchitectures: amd64\n", []),
            ("a key written into the stanza, lines folded",
             "Types: deb\nURIs: http://m/debian\nSuites: bookworm\nComponents: main\n"
             "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n",
             ["Types: deb-src\nURIs: http://m/debian\nSuites: bookworm\nComponents: main\n"
              "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(entries.deb822_entries(text, "bookworm"), expected)


class CommandTest(unittest.TestCase):
    def run_script(self, *args):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            entries.main(list(args))
        return out.getvalue()

    def test_reads_every_file_passes_over_missing_ones_and_prints_nothing_without_a_match(self):
        with tempfile.TemporaryDirectory() as folder:
            listing = Path(folder, "sources.list")
            listing.write_text(INSTALLER_SOURCES_LIST, encoding="utf-8")
            sources = Path(folder, "debian.sources")
            sources.write_text(CONTAINER_DEBIAN_SOURCES, encoding="utf-8")
            missing = Path(folder, "missing.list")
            self.assertEqual(len(self.run_script("--one-line", "bookworm", str(missing),
                                                 str(listing)).splitlines()), 3)
            stanzas = self.run_script("--deb822", "bookworm", str(sources), str(sources))
            self.assertEqual(stanzas.count("Types: deb-src"), 4)
            self.assertIn("\n\nTypes: deb-src", stanzas)
            self.assertEqual(self.run_script("--deb822", "trixie", str(sources)), "")


if __name__ == "__main__":
    unittest.main()
