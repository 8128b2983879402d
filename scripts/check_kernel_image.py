#!/usr/bin/env python3
"""Checks the 32-bit x86 kernel-mode driver images (lynxcam.sys, ibexcam.sys) before anyone could
load them. Each image must be:

  - a 32-bit x86 (i386) PE32 executable image, not a DLL, with base relocations and a valid PE
    checksum; subsystem native, the WDM driver flag set, entry point DriverEntry;
  - free of TLS, delay-load and bound imports, exports, and sections that are both writable and
    executable;
  - importing only from ntoskrnl.exe, hal.dll, stream.sys and usbcamd2.sys, by name, only routines
    that our platform headers declare and that our .def file of that module lists;
  - using floating-point, MMX or SSE registers only in code from the files that hold SIMD routines
    (those run inside a saved floating-point state), and never registers wider than SSE's;
  - holding or lacking the code of given functions (lynxcam carries the decoder, ibexcam not).

With several images, every routine a .def file lists must also be imported by at least one image,
so that the .def files stay exactly the routines the drivers call.

The link map beside each image (IMAGE with .map for .sys) names the object of every function.
Prints one line per fault and exits 1 when there is any, 2 when an input cannot be read.
"""

import argparse
import bisect
import os
import re
import struct
import subprocess
import sys

KERNEL_MODULES = ("ntoskrnl.exe", "hal.dll", "stream.sys", "usbcamd2.sys")

IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x010B
IMAGE_SUBSYSTEM_NATIVE = 1
IMAGE_DLLCHARACTERISTICS_WDM_DRIVER = 0x2000
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
DIRECTORY_EXPORT, DIRECTORY_IMPORT, DIRECTORY_BASERELOC = 0, 1, 5
DIRECTORY_TLS, DIRECTORY_BOUND_IMPORT, DIRECTORY_DELAY_IMPORT = 9, 11, 13

ENTRY_SYMBOL = "DriverEntry@8"


class BadImage(Exception):
    """The file is not a PE image this check can read."""


class PeImage:
    """The headers, sections and imports of a PE32 image, read with the standard library only."""

    def __init__(self, path):
        with open(path, "rb") as stream:
            self.data = stream.read()
        data = self.data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise BadImage("no MZ header")
        self.pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
        if self.pe_offset + 24 > len(data) or data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise BadImage("no PE signature")
        (self.machine, section_count, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, self.pe_offset + 4)
        self.optional_offset = self.pe_offset + 24
        if self.optional_offset + optional_size > len(data) or optional_size < 96:
            raise BadImage("optional header cut short")
        self.magic = struct.unpack_from("<H", data, self.optional_offset)[0]
        if self.magic != PE32_MAGIC:
            raise BadImage("not a PE32 image (optional header magic 0x%04x)" % self.magic)
        o = self.optional_offset
        self.entry_rva = struct.unpack_from("<I", data, o + 16)[0]
        self.image_base = struct.unpack_from("<I", data, o + 28)[0]
        self.checksum_offset = o + 64
        self.checksum = struct.unpack_from("<I", data, self.checksum_offset)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, o + 68)
        directory_count = struct.unpack_from("<I", data, o + 92)[0]
        self.directories = []
        for index in range(min(directory_count, 16)):
            if o + 96 + 8 * index + 8 > o + optional_size:
                break
            self.directories.append(struct.unpack_from("<II", data, o + 96 + 8 * index))
        while len(self.directories) < 16:
            self.directories.append((0, 0))
        self.sections = []
        table = o + optional_size
        for index in range(section_count):
            at = table + 40 * index
            if at + 40 > len(data):
                raise BadImage("section table cut short")
            name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
            flags = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append((name, rva, max(virtual_size, raw_size), raw_offset, raw_size,
                                  flags))

    def offset_of(self, rva):
        for _, start, size, raw_offset, raw_size, _ in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise BadImage("RVA 0x%x lies in uninitialised data" % rva)
                return raw_offset + rva - start
        raise BadImage("RVA 0x%x lies outside every section" % rva)

    def string_at(self, rva):
        start = self.offset_of(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise BadImage("unterminated name at RVA 0x%x" % rva)
        return self.data[start:end].decode("ascii", "replace")

    def imports(self):
        """[(module, name or '#ordinal')] in the order the import directory lists them."""
        rva, size = self.directories[DIRECTORY_IMPORT]
        found = []
        if rva == 0 or size == 0:
            return found
        at = self.offset_of(rva)
        while True:
            if at + 20 > len(self.data):
                raise BadImage("import directory cut short")
            lookup, _, _, name_rva, address_table = struct.unpack_from("<IIIII", self.data, at)
            if name_rva == 0 and lookup == 0 and address_table == 0:
                return found
            module = self.string_at(name_rva)
            thunk = self.offset_of(lookup or address_table)
            while True:
                entry = struct.unpack_from("<I", self.data, thunk)[0]
                if entry == 0:
                    break
                if entry & 0x80000000:
                    found.append((module, "#%d" % (entry & 0xFFFF)))
                else:
                    found.append((module, self.string_at(entry + 2)))
                thunk += 4
            at += 20

    def computed_checksum(self):
        """The PE checksum: 16-bit one's-complement sum of the file (checksum field as zero) plus
        the file's length."""
        data = bytearray(self.data)
        data[self.checksum_offset:self.checksum_offset + 4] = b"\0\0\0\0"
        if len(data) % 2:
            data.append(0)
        total = 0
        for (word,) in struct.iter_unpack("<H", bytes(data)):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return ((total & 0xFFFF) + len(self.data)) & 0xFFFFFFFF


class LinkMap:
    """Input sections (address, size, object) and symbols (address, name) of a GNU ld map."""

    SECTION_AND_PLACE = re.compile(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    SECTION_ALONE = re.compile(r"^ (\.\S+)\s*$")
    PLACE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    SYMBOL = re.compile(r"^\s+0x([0-9a-f]+)\s{2,}(\S.*)$")

    def __init__(self, path):
        self.text_sections = []  # (start, end, object)
        self.symbols = {}  # name -> address
        self.symbol_addresses = []  # sorted (address, name)
        pending = None
        started = False
        with open(path, encoding="utf-8", errors="replace") as stream:
            for line in stream:
                line = line.rstrip("\n")
                if not started:
                    started = line.startswith("Linker script and memory map")
                    continue
                match = self.SECTION_AND_PLACE.match(line)
                if match:
                    self._add_section(match.group(1), int(match.group(2), 16),
                                      int(match.group(3), 16), match.group(4))
                    pending = None
                    continue
                match = self.SECTION_ALONE.match(line)
                if match:
                    pending = match.group(1)
                    continue
                match = self.PLACE.match(line)
                if match and pending:
                    self._add_section(pending, int(match.group(1), 16), int(match.group(2), 16),
                                      match.group(3))
                    pending = None
                    continue
                match = self.SYMBOL.match(line)
                if match:
                    address = int(match.group(1), 16)
                    name = match.group(2).strip()
                    if address and not name.startswith(("0x", "PROVIDE", ".")) and "=" not in name:
                        self.symbols.setdefault(name, address)
                        self.symbol_addresses.append((address, name))
        if not started:
            raise BadImage("%s is not a GNU ld link map" % path)
        self.text_sections.sort()
        self.symbol_addresses.sort()
        self._starts = [start for start, _, _ in self.text_sections]
        self._symbol_starts = [address for address, _ in self.symbol_addresses]

    def _add_section(self, name, address, size, owner):
        if (name == ".text" or name.startswith(".text$") or name.startswith(".text.")) and size:
            self.text_sections.append((address, address + size, owner.strip()))

    def object_at(self, address):
        index = bisect.bisect_right(self._starts, address) - 1
        if index >= 0 and address < self.text_sections[index][1]:
            return self.text_sections[index][2]
        return None

    def function_at(self, address):
        index = bisect.bisect_right(self._symbol_starts, address) - 1
        return self.symbol_addresses[index][1] if index >= 0 else "?"

    def has_function(self, name):
        """True when a symbol of that name (any overload: 'Name(' or 'Name@N') is linked in."""
        return any(symbol == name or symbol.startswith(name + "(") or symbol.startswith(name + "@")
                   for symbol in self.symbols)


def object_member(owner):
    """'driver/liblynxcam.a(decoder.cpp.obj)' -> 'decoder.cpp.obj'."""
    match = re.search(r"\(([^()]+)\)$", owner)
    return os.path.basename(match.group(1) if match else owner)


def declared_routines(include_dir):
    """Names of the routines (and exported variables) the platform headers declare with C linkage."""
    names = set()
    for entry in sorted(os.listdir(include_dir)):
        if not entry.endswith(".h"):
            continue
        with open(os.path.join(include_dir, entry), encoding="utf-8") as stream:
            text = stream.read()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", " ", text)
        blocks = []
        for match in re.finditer(r'extern\s+"C"\s*\{', text):
            depth, at = 1, match.end()
            while depth and at < len(text):
                depth += {"{": 1, "}": -1}.get(text[at], 0)
                at += 1
            blocks.append(text[match.end():at - 1])
        blocks += re.findall(r'extern\s+"C"\s+(?!\{)([^;{]*)', text)
        for block in blocks:
            for statement in block.split(";"):
                match = re.search(r"(\w+)\s*\(", statement)
                if match:
                    names.add(match.group(1))
                elif re.search(r"\bextern\b", statement):
                    variable = re.search(r"(\w+)\s*$", statement)
                    if variable:
                        names.add(variable.group(1))
    return names


def def_entries(path):
    """(module, {imported name}) of a .def file; the @N of stdcall names and the leading @ of
    fastcall names are not part of it."""
    module, names, exports = None, set(), False
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper().startswith("LIBRARY"):
                module = line.split()[1].strip('"').lower()
            elif line.upper() == "EXPORTS":
                exports = True
            elif exports:
                names.add(line.split()[0].lstrip("@").split("@")[0])
    if module is None:
        raise BadImage("%s names no LIBRARY" % path)
    return module, names


VECTOR_OPERAND = re.compile(r"%(?:[xyz]mm\d+|mm\d|st\b|st\(\d\))")
WIDE_OPERAND = re.compile(r"%[yz]mm\d+|%k[0-7]\b")
VECTOR_MNEMONIC = re.compile(
    r"^(?:f[a-z0-9]+|emms|femms|ldmxcsr|stmxcsr|vldmxcsr|vstmxcsr|fxsave|fxrstor|xsave\w*|xrstor\w*)$")


def vector_instructions(objdump, image_path):
    """(address, text) of every instruction in the image's code that touches x87, MMX or vector
    registers."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-j", ".text", image_path],
                             check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        match = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not match:
            continue
        mnemonic, operands = match.group(2), match.group(3)
        if mnemonic in ("data16", "lock", "rep", "repz", "repnz") and operands:
            mnemonic = operands.split()[0]
        if VECTOR_OPERAND.search(operands) or VECTOR_MNEMONIC.match(mnemonic) or \
                mnemonic.startswith("v") and "%" in operands and "mm" in operands:
            found.append((int(match.group(1), 16), mnemonic + " " + operands))
    return found


def check_image(path, args, declared, defs, expectations):
    """Faults of one image, and the (module, name) pairs it imports."""
    faults = []
    name = os.path.basename(path)
    try:
        image = PeImage(path)
    except (OSError, BadImage, struct.error) as error:
        return ["%s: cannot be read as a PE image: %s" % (name, error)], set()

    if image.machine != IMAGE_FILE_MACHINE_I386:
        faults.append("%s: machine 0x%04x, not i386" % (name, image.machine))
    if not image.characteristics & IMAGE_FILE_EXECUTABLE_IMAGE:
        faults.append("%s: not marked as an executable image" % name)
    if image.characteristics & IMAGE_FILE_DLL:
        faults.append("%s: marked as a DLL; a driver image is not one" % name)
    if image.characteristics & IMAGE_FILE_RELOCS_STRIPPED:
        faults.append("%s: relocations stripped; the kernel loads drivers at any address" % name)
    if image.subsystem != IMAGE_SUBSYSTEM_NATIVE:
        faults.append("%s: subsystem %d, not native (1)" % (name, image.subsystem))
    if not image.dll_characteristics & IMAGE_DLLCHARACTERISTICS_WDM_DRIVER:
        faults.append("%s: the WDM driver flag is not set" % name)
    if image.directories[DIRECTORY_BASERELOC][1] == 0:
        faults.append("%s: no base relocations" % name)
    if image.directories[DIRECTORY_TLS][1] != 0:
        faults.append("%s: has a TLS directory; kernel images cannot have thread-local data" % name)
    if image.directories[DIRECTORY_EXPORT][1] != 0:
        faults.append("%s: exports routines; a driver image exports none" % name)
    for directory, what in ((DIRECTORY_DELAY_IMPORT, "delay-load"),
                            (DIRECTORY_BOUND_IMPORT, "bound")):
        if image.directories[directory][1] != 0:
            faults.append("%s: has %s imports" % (name, what))
    for section, _, _, _, _, flags in image.sections:
        if flags & IMAGE_SCN_MEM_WRITE and flags & IMAGE_SCN_MEM_EXECUTE:
            faults.append("%s: section %s is writable and executable" % (name, section))
    if image.checksum != image.computed_checksum():
        faults.append("%s: PE checksum 0x%08x, the file sums to 0x%08x" %
                      (name, image.checksum, image.computed_checksum()))

    imported = set()
    try:
        for module, routine in image.imports():
            imported.add((module.lower(), routine))
    except (BadImage, struct.error) as error:
        faults.append("%s: import directory unreadable: %s" % (name, error))
    for module, routine in sorted(imported):
        if module not in KERNEL_MODULES:
            faults.append("%s: imports %s from %s, which is none of %s" %
                          (name, routine, module, ", ".join(KERNEL_MODULES)))
            continue
        if routine.startswith("#"):
            faults.append("%s: imports ordinal %s from %s; only names are allowed" %
                          (name, routine, module))
            continue
        if routine not in declared:
            faults.append("%s: imports %s from %s, which the platform headers do not declare" %
                          (name, routine, module))
        if defs and routine not in defs.get(module, set()):
            faults.append("%s: imports %s from %s, which %s's .def file does not list" %
                          (name, routine, module, module))

    map_path = os.path.splitext(path)[0] + ".map"
    try:
        link_map = LinkMap(map_path)
    except (OSError, BadImage) as error:
        faults.append("%s: link map unreadable: %s" % (name, error))
        return faults, imported
    entry = link_map.symbols.get(ENTRY_SYMBOL)
    if entry is None or entry - image.image_base != image.entry_rva:
        faults.append("%s: entry point RVA 0x%x is not DriverEntry (%s)" %
                      (name, image.entry_rva,
                       "not linked" if entry is None else "RVA 0x%x" % (entry - image.image_base)))
    for function in expectations.get(name, {}).get("has", []):
        if not link_map.has_function(function):
            faults.append("%s: lacks the code of %s" % (name, function))
    for function in expectations.get(name, {}).get("lacks", []):
        if link_map.has_function(function):
            faults.append("%s: carries the code of %s, which belongs to the other variant" %
                          (name, function))

    if image.machine != IMAGE_FILE_MACHINE_I386:
        return faults, imported  # its code cannot be read as 32-bit x86
    try:
        instructions = vector_instructions(args.objdump, path)
    except (OSError, subprocess.CalledProcessError) as error:
        faults.append("%s: code could not be disassembled: %s" % (name, error))
        return faults, imported
    simd_objects = set(args.simd_object)
    reported = set()
    for address, text in instructions:
        owner = link_map.object_at(address)
        function = link_map.function_at(address)
        if WIDE_OPERAND.search(text):
            key = ("wide", function)
            if key not in reported:
                reported.add(key)
                faults.append("%s: %s uses registers wider than SSE's (%s at 0x%x); the saved "
                              "floating-point state does not hold them" %
                              (name, function, text, address))
            continue
        if owner is None or object_member(owner) not in simd_objects:
            key = ("outside", function)
            if key not in reported:
                reported.add(key)
                faults.append("%s: %s (%s) uses floating-point or vector registers (%s at 0x%x) "
                              "outside the SIMD files" %
                              (name, function, object_member(owner or "?"), text, address))
    return faults, imported


def parse_expectations(has, lacks):
    expectations = {}
    for kind, items in (("has", has), ("lacks", lacks)):
        for item in items:
            image, _, function = item.partition(":")
            if not function:
                raise SystemExit("--%s wants IMAGE:FUNCTION, got %r" % (kind, item))
            expectations.setdefault(image, {}).setdefault(kind, []).append(function)
    return expectations


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("images", nargs="+", metavar="IMAGE")
    parser.add_argument("--platform-include", required=True,
                        help="the platform headers whose declarations bound the imports")
    parser.add_argument("--def", dest="defs", action="append", default=[], metavar="FILE",
                        help="a module's .def file (repeatable)")
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--simd-object", action="append", default=[], metavar="NAME",
                        help="object file (e.g. color_simd_sse2.cpp.obj) allowed vector code")
    parser.add_argument("--has", action="append", default=[], metavar="IMAGE:FUNCTION")
    parser.add_argument("--lacks", action="append", default=[], metavar="IMAGE:FUNCTION")
    args = parser.parse_args()

    try:
        declared = declared_routines(args.platform_include)
        defs = {}
        for path in args.defs:
            module, names = def_entries(path)
            defs[module] = names
    except (OSError, BadImage) as error:
        print("check_kernel_image: %s" % error)
        return 2
    expectations = parse_expectations(args.has, args.lacks)

    faults = []
    imported = set()
    for path in args.images:
        image_faults, image_imports = check_image(path, args, declared, defs, expectations)
        faults += image_faults
        imported |= image_imports
        if not image_faults:
            modules = sorted({module for module, _ in image_imports})
            print("%s: %d bytes, imports %d routines from %s" %
                  (os.path.basename(path), os.path.getsize(path), len(image_imports),
                   ", ".join(modules)))
    if len(args.images) > 1:
        for module, names in sorted(defs.items()):
            for routine in sorted(names):
                if (module, routine) not in imported:
                    faults.append("%s.def lists %s, which no image imports" %
                                  (module.split(".")[0], routine))
    for fault in faults:
        print(fault)
    if faults:
        print("kernel image check: %d fault(s)" % len(faults))
        return 1
    print("kernel image check: %d image(s) pass" % len(args.images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
