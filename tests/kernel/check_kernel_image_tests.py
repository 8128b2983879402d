#!/usr/bin/env python3
"""The kernel image check refuses what a kernel could not load or should not trust: a small image
with an undeclared and a foreign import, and copies of lynxcam.sys with one fault each put into
its headers, sections or code placement. Paths come from the environment (tests/kernel/
CMakeLists.txt)."""

import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # the checker is loaded from the source tree, which stays clean

ENV = os.environ
CHECK = ENV["CHECK_KERNEL_IMAGE"]
spec = importlib.util.spec_from_file_location("check_kernel_image", CHECK)
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)


def run_check(images, *extra, simd=True):
    arguments = [sys.executable, CHECK, "--platform-include", ENV["PLATFORM_INCLUDE"],
                 "--objdump", ENV["KERNEL_OBJDUMP"]]
    for path in ENV["KERNEL_DEFS"].split(","):
        arguments += ["--def", path]
    if simd:
        for name in ENV["KERNEL_SIMD_OBJECTS"].split(","):
            arguments += ["--simd-object", name]
    result = subprocess.run(arguments + list(extra) + images, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class RefusedImage(unittest.TestCase):
    def test_undeclared_routine_and_foreign_module_are_refused(self):
        status, output = run_check([ENV["REFUSED_SYS"]])
        self.assertEqual(status, 1, output)
        self.assertIn("imports ExAllocatePool from ntoskrnl.exe, which the platform headers do "
                      "not declare", output)
        self.assertIn("which ntoskrnl.exe's .def file does not list", output)
        self.assertIn("imports Sleep from kernel32.dll, which is none of", output)


class DamagedCopies(unittest.TestCase):
    """One fault per copy of lynxcam.sys, with its PE checksum made right again so that each case
    shows only its own fault."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        source = ENV["LYNXCAM_SYS"]
        self.image = os.path.join(self.folder, "lynxcam.sys")
        shutil.copyfile(source, self.image)
        shutil.copyfile(os.path.splitext(source)[0] + ".map",
                        os.path.join(self.folder, "lynxcam.map"))
        self.pe = check.PeImage(self.image)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def damage(self, change, fix_checksum=True):
        data = bytearray(self.pe.data)
        change(data)
        with open(self.image, "wb") as stream:
            stream.write(data)
        if fix_checksum:
            pe = check.PeImage(self.image)
            struct.pack_into("<I", data, pe.checksum_offset, pe.computed_checksum())
            with open(self.image, "wb") as stream:
                stream.write(data)

    def put16(self, offset, value):
        return lambda data: struct.pack_into("<H", data, offset, value)

    def put32(self, offset, value):
        return lambda data: struct.pack_into("<I", data, offset, value)

    def directory(self, index):
        return self.pe.optional_offset + 96 + 8 * index

    def section_flags(self, name):
        table = self.pe.optional_offset + struct.unpack_from(
            "<H", self.pe.data, self.pe.pe_offset + 20)[0]
        for index, section in enumerate(self.pe.sections):
            if section[0] == name:
                return table + 40 * index + 36, section[5]
        self.fail("no section %s" % name)

    def test_each_fault_is_named(self):
        pe = self.pe
        text_flags_at, text_flags = self.section_flags(".text")
        cases = [
            ("machine", self.put16(pe.pe_offset + 4, 0x8664), "not i386"),
            ("dll", self.put16(pe.pe_offset + 22, pe.characteristics | check.IMAGE_FILE_DLL),
             "marked as a DLL"),
            ("relocations stripped",
             self.put16(pe.pe_offset + 22, pe.characteristics | check.IMAGE_FILE_RELOCS_STRIPPED),
             "relocations stripped"),
            ("subsystem", self.put16(pe.optional_offset + 68, 2), "subsystem 2, not native"),
            ("wdm flag", self.put16(pe.optional_offset + 70, pe.dll_characteristics & ~0x2000),
             "WDM driver flag is not set"),
            ("no relocations", self.put32(self.directory(check.DIRECTORY_BASERELOC) + 4, 0),
             "no base relocations"),
            ("tls", self.put32(self.directory(check.DIRECTORY_TLS) + 4, 24), "TLS directory"),
            ("writable code",
             self.put32(text_flags_at, text_flags | check.IMAGE_SCN_MEM_WRITE),
             "section .text is writable and executable"),
            ("entry point", self.put32(pe.optional_offset + 16, pe.entry_rva + 16),
             "is not DriverEntry"),
        ]
        for label, change, message in cases:
            with self.subTest(label):
                self.damage(change)
                status, output = run_check([self.image])
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)
                self.assertNotIn("checksum", output)

    def test_stale_checksum_is_refused(self):
        self.damage(self.put32(self.pe.optional_offset + 40, 0x10001), fix_checksum=False)
        status, output = run_check([self.image])
        self.assertEqual(status, 1, output)
        self.assertIn("PE checksum", output)

    def test_vector_code_outside_the_simd_files_is_refused(self):
        status, output = run_check([self.image], simd=False)
        self.assertEqual(status, 1, output)
        self.assertIn("outside the SIMD files", output)

    def test_decoder_expectations(self):
        status, output = run_check([self.image], "--lacks", "lynxcam.sys:DecodeFrame",
                                   "--has", "lynxcam.sys:ScaleNothing")
        self.assertEqual(status, 1, output)
        self.assertIn("carries the code of DecodeFrame", output)
        self.assertIn("lacks the code of ScaleNothing", output)

    def test_unused_def_entry_is_refused(self):
        # A hal.def with one routine more than the images call.
        extra_def = os.path.join(self.folder, "hal.def")
        with open(extra_def, "w") as stream:
            stream.write("LIBRARY hal.dll\nEXPORTS\nKeGetCurrentIrql@0\nKeQueryPerformanceCounter@4"
                         "\nKeStallExecutionProcessor@4\n")
        arguments = [sys.executable, CHECK, "--platform-include", ENV["PLATFORM_INCLUDE"],
                     "--objdump", ENV["KERNEL_OBJDUMP"], "--def", extra_def]
        for name in ENV["KERNEL_SIMD_OBJECTS"].split(","):
            arguments += ["--simd-object", name]
        result = subprocess.run(arguments + [self.image, self.image], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("hal.def lists KeStallExecutionProcessor, which no image imports",
                      result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
