#!/usr/bin/env python3
"""cmake/pe-load-config on images linked here with mingw-w64, as the build
links the updater: one with the project's _load_config_used record, one
without.

  python3 tests/cmake/pe_load_config_test.py
"""
import importlib.machinery
import pathlib
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "cmake" / "pe-load-config"
CXX = "x86_64-w64-mingw32-g++-posix"
PREFIX = "x86_64-w64-mingw32-"


def load_tool():
    loader = importlib.machinery.SourceFileLoader("pe_load_config", str(TOOL))
    # Loaded as a module of its own, under its name (the tool has no .py ending).
    module = types.ModuleType(loader.name)
    module.__file__ = str(TOOL)
    sys.modules[loader.name] = module
    loader.exec_module(module)
    return module


pe = load_tool()


def run_tool(*arguments):
    return subprocess.run([str(TOOL), *arguments], capture_output=True, text=True)


def header_field(image, name):
    """A field of objdump's view of the image's headers."""
    dump = subprocess.run([PREFIX + "objdump", "-p", str(image)], capture_output=True,
                          text=True, check=True).stdout
    for line in dump.splitlines():
        if line.startswith(name):
            return int(line.split()[-1], 16)
    raise AssertionError(f"objdump shows no {name} for {image}")


@unittest.skipUnless(shutil.which(CXX), f"{CXX} is not installed")
class PeLoadConfigTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        work = pathlib.Path(cls.folder.name)
        (work / "main.cpp").write_text("int main() { return 0; }\n")
        cls.linked = {}
        for name, sources in (("with_record", ["main.cpp", ROOT / "app/dll_search_win32.cpp"]),
                              ("without_record", ["main.cpp"])):
            image = work / f"{name}.exe"
            subprocess.run([CXX, "-std=c++20", "-O2", f"-I{ROOT}", "-static", "-o", str(image),
                            *map(str, sources)], cwd=work, check=True)
            cls.linked[name] = image

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def copy_of(self, name):
        copy = pathlib.Path(self.folder.name) / f"copy-{self._testMethodName}-{name}.exe"
        shutil.copyfile(self.linked[name], copy)
        return copy

    def test_set_points_the_entry_at_the_record_and_keeps_the_checksum_true(self):
        image = self.copy_of("with_record")
        self.assertEqual(run_tool("show", str(image)).stdout,
                         "rva 0x0 size 0x0 dependent-load-flags 0x0\n")
        before = pe.PeImage(bytearray(image.read_bytes()), "linked")
        # The sum is the linker's own, so the one written after the patch is
        # the one the loader and signing tools check.
        self.assertNotEqual(header_field(image, "CheckSum"), 0)
        self.assertEqual(before.checksum(), header_field(image, "CheckSum"))

        result = run_tool("set", str(image))
        self.assertEqual(result.returncode, 0, result.stderr)

        nm = subprocess.run([PREFIX + "nm", str(image)], capture_output=True, text=True,
                            check=True).stdout
        address = next(int(line.split()[0], 16) for line in nm.splitlines()
                       if line.endswith(" _load_config_used"))
        rva = address - header_field(image, "ImageBase")
        after = pe.PeImage(bytearray(image.read_bytes()), "patched")
        entry_rva, size, flags = after.load_config()
        self.assertEqual((entry_rva, flags), (rva, 0x800))
        # The entry's size is the record's own Size field.
        self.assertEqual(size, after.read("<I", after.offset_of(rva)))
        self.assertEqual(header_field(image, "CheckSum"), after.checksum())
        self.assertEqual(run_tool("show", str(image)).stdout,
                         f"rva {rva:#x} size {size:#x} dependent-load-flags 0x800\n")

        # The release strips the patched image: the entry stays.
        stripped = image.with_suffix(".stripped.exe")
        subprocess.run([PREFIX + "strip", "-o", str(stripped), str(image)], check=True)
        self.assertEqual(run_tool("show", str(stripped)).stdout,
                         run_tool("show", str(image)).stdout)

    def test_what_cannot_be_patched_is_left_as_it_was(self):
        text = pathlib.Path(self.folder.name) / "not-an-image.exe"
        text.write_bytes(b"MZ" + b"\0" * 62 + b"plain text, not a program\n")
        stripped = pathlib.Path(self.folder.name) / "stripped.exe"
        subprocess.run([PREFIX + "strip", "-o", str(stripped), str(self.linked["with_record"])],
                       check=True)
        cases = [
            (text, "not a PE image"),
            (self.copy_of("without_record"), "no _load_config_used record"),
            # Stripped first: the record can no longer be found by its name.
            (stripped, "no _load_config_used record"),
        ]
        for image, message in cases:
            with self.subTest(image=image.name):
                before = image.read_bytes()
                result = run_tool("set", str(image))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(image.read_bytes(), before)


if __name__ == "__main__":
    unittest.main()
