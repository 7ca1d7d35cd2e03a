#!/usr/bin/python3
"""The Windows programs as files: what the Explorer and the loader read from them.

    /usr/bin/python3 tests/windows/resources_test.py WINDOWS_BUILD

For updatetool.exe, updatetool-cli.exe and updatepack.exe: the version resource (the numbers and the
strings, from the project's one version), the application manifest (well-formed; asInvoker; the supported
systems Windows 7 to 11; gdiScaling and DPI-unaware for the window only; no dependency on another
assembly, so the window keeps the classic controls), the icon group of the two front ends (the images of
packaging/updatetool.ico), and the release build's size: no debug sections, no symbol table.

Reads the files with pefile (python3-pefile, in `scripts/setup.sh --windows`).
"""

import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAX_SIZE = 6 * 1024 * 1024  # 11 MB with the runtime libraries' debug information, under 4 MB without

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2017 = "http://schemas.microsoft.com/SMI/2017/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}

# (file in the build, description, carries the icon, is the window)
PROGRAMS = [
    ("shell/win32/updatetool.exe", "Q83/Q84/Q83C UpdateTool", True, True),
    ("cli/updatetool-cli.exe", "Q83/Q84/Q83C UpdateTool for the console", True, False),
    ("tools/updatepack/updatepack.exe", "UpdateTool packager: update images and containers", False, False),
]

failures = 0


def check(what, condition, detail=""):
    global failures
    if condition:
        print(f"ok   {what}")
    else:
        failures += 1
        print(f"FAIL: {what}{': ' + detail if detail else ''}", file=sys.stderr)


def project_version():
    """The one version, as the top CMakeLists.txt gives it ("1.04"), and its numbers (1, 4)."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        found = re.search(r"project\(UpdateTool VERSION (\d+)\.(\d+)", file.read())
    return f"{found.group(1)}.{found.group(2)}", int(found.group(1)), int(found.group(2))


def resource(pe, type_id, resource_id=None):
    """The data of a resource (the first language), or of the first one of the type; None if absent."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            if resource_id is not None and entry.id != resource_id:
                continue
            language = entry.directory.entries[0].data.struct
            return entry.id, pe.get_data(language.OffsetToData, language.Size)
    return None


def ico_images():
    """The images of packaging/updatetool.ico by size (256 for the entry of width 0)."""
    with open(os.path.join(ROOT, "packaging", "updatetool.ico"), "rb") as file:
        data = file.read()
    images = {}
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images[width or 256] = data[offset:offset + size]
    return images


def check_version(name, pe, description):
    text, major, minor = project_version()
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    numbers = (major << 16 | minor, 0)
    check(f"{name}: file and product version {major},{minor},0,0", fixed is not None and
          (fixed.FileVersionMS, fixed.FileVersionLS) == numbers and
          (fixed.ProductVersionMS, fixed.ProductVersionLS) == numbers)
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    expected = {
        "ProductName": "UpdateTool",
        "ProductVersion": text,
        "FileDescription": description,
        "FileVersion": text,
        "InternalName": name[:-4],
        "OriginalFilename": name,
        "LegalCopyright": "Copyright (C) the UpdateTool developers",
    }
    wrong = {key: strings.get(key) for key, value in expected.items() if strings.get(key) != value}
    check(f"{name}: version strings (\"{text}\", \"{description}\")", not wrong, f"differ: {wrong}")


def check_manifest(name, pe, window):
    found = resource(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1)
    check(f"{name}: the application manifest is resource 1", found is not None)
    if found is None:
        return
    try:
        root = ElementTree.fromstring(found[1])
    except ElementTree.ParseError as error:
        check(f"{name}: the manifest is well-formed XML", False, str(error))
        return
    check(f"{name}: the manifest is an assembly", root.tag == f"{{{ASM_V1}}}assembly", root.tag)
    levels = [element.get("level") for element in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    check(f"{name}: requested execution level asInvoker", levels == ["asInvoker"], str(levels))
    systems = {element.get("Id") for element in root.iter(f"{{{COMPATIBILITY}}}supportedOS")}
    check(f"{name}: supported systems Windows 7, 8, 8.1, 10 and 11", systems == SUPPORTED_OS, str(systems))
    scaling = [element.text for element in root.iter(f"{{{SETTINGS_2017}}}gdiScaling")]
    check(f"{name}: gdiScaling {'true' if window else 'absent'}", scaling == (["true"] if window else []),
          str(scaling))
    aware = [element.tag for element in root.iter() if element.tag.split("}")[-1] in ("dpiAware", "dpiAwareness")]
    check(f"{name}: DPI-unaware (no dpiAware, no dpiAwareness)", not aware, str(aware))
    dependencies = [element.tag for element in root.iter() if element.tag.split("}")[-1] == "dependency"]
    check(f"{name}: no dependent assembly (the classic common controls)", not dependencies, str(dependencies))


def check_icon(name, pe):
    group = resource(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    check(f"{name}: an icon group", group is not None)
    if group is None:
        return
    group_id, data = group
    check(f"{name}: the icon group is 128, the window's IDR_MAINFRAME", group_id == 128, str(group_id))
    expected = ico_images()
    images = {}
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        width, _, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        image = resource(pe, pefile.RESOURCE_TYPE["RT_ICON"], icon_id)
        images[width or 256] = (bits, image[1] if image else None)
    check(f"{name}: icon sizes 16, 32, 48 and 256", sorted(images) == [16, 32, 48, 256], str(sorted(images)))
    check(f"{name}: 32-bit images, each that of packaging/updatetool.ico",
          all(bits == 32 and image == expected.get(size) for size, (bits, image) in images.items()))


def check_release(name, path, pe):
    size = os.path.getsize(path)
    check(f"{name}: {size} bytes, under {MAX_SIZE}", size < MAX_SIZE)
    debug = [section.Name.rstrip(b"\0").decode() for section in pe.sections if section.Name.startswith(b".debug")]
    check(f"{name}: no debug sections", not debug, ", ".join(debug))
    check(f"{name}: no symbol table", pe.FILE_HEADER.NumberOfSymbols == 0 and pe.FILE_HEADER.PointerToSymbolTable == 0)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    build = sys.argv[1]
    for relative, description, icon, window in PROGRAMS:
        path = os.path.join(build, relative)
        name = os.path.basename(relative)
        if not os.path.isfile(path):
            check(f"{name}: built", False, path)
            continue
        pe = pefile.PE(path)
        check_version(name, pe, description)
        check_manifest(name, pe, window)
        if icon:
            check_icon(name, pe)
        check_release(name, path, pe)
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
