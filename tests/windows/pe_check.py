#!/usr/bin/python3
"""Reads back what a Windows program carries, as JSON on standard output:
its subsystem and machine, the DLLs it imports, the version resource (fixed
part and string tables), the manifest and the icon groups (each image's
SHA-256, to compare with an .ico file's)."""
import hashlib
import json
import struct
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(pe, kind):
    """(id, language, bytes) of every resource of one type."""
    out = []
    root = getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None)
    for type_entry in root.entries if root else []:
        if type_entry.id != kind:
            continue
        for name_entry in type_entry.directory.entries:
            for lang_entry in name_entry.directory.entries:
                data = lang_entry.data.struct
                out.append((name_entry.id, lang_entry.id, pe.get_data(data.OffsetToData, data.Size)))
    return out


def icon_groups(pe):
    icons = {rid: data for rid, _, data in resources(pe, RT_ICON)}
    groups = []
    for rid, _, data in resources(pe, RT_GROUP_ICON):
        _, _, count = struct.unpack_from('<HHH', data, 0)
        images = []
        for i in range(count):
            width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from('<BBBBHHIH', data, 6 + 14 * i)
            image = icons.get(icon_id, b'')
            png = image.startswith(b'\x89PNG')
            header_bits = struct.unpack_from('<H', image, 14)[0] if len(image) >= 16 and not png else None
            images.append({'width': width or 256, 'height': height or 256, 'bits': bits,
                           'image_bits': header_bits, 'png': png, 'size': size,
                           'sha256': hashlib.sha256(image).hexdigest()})
        groups.append({'id': rid, 'images': images})
    return groups


def main(path):
    pe = pefile.PE(path)
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, 'VS_FIXEDFILEINFO') else None

    def version(ms, ls):
        return f'{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}'

    strings = {}
    for info in getattr(pe, 'FileInfo', []):
        for entry in info:
            for table in getattr(entry, 'StringTable', []):
                strings[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
    report = {
        'machine': pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine, pe.FILE_HEADER.Machine),
        'subsystem': pefile.SUBSYSTEM_TYPE.get(pe.OPTIONAL_HEADER.Subsystem, pe.OPTIONAL_HEADER.Subsystem),
        'imports': sorted(e.dll.decode().lower() for e in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', [])),
        'fixed': fixed and {
            'file_version': version(fixed.FileVersionMS, fixed.FileVersionLS),
            'product_version': version(fixed.ProductVersionMS, fixed.ProductVersionLS),
            'file_type': fixed.FileType, 'file_os': fixed.FileOS, 'file_flags': fixed.FileFlags & fixed.FileFlagsMask,
        },
        'strings': strings,
        'manifests': [data.decode('utf-8', 'replace') for _, _, data in resources(pe, RT_MANIFEST)],
        'icon_groups': icon_groups(pe),
    }
    json.dump(report, sys.stdout, indent=1)


if __name__ == '__main__':
    main(sys.argv[1])
