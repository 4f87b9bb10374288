#!/usr/bin/env python3
"""Sets the signature of a PDB from its GUID, in place.

GNU ld writes the link time into the signature field of the PDB's info
stream (stream 1), so two links of the same objects give different PDBs.
Debuggers match a PDB to its DLL by the GUID and age of the DLL's CodeView
entry, never by this field, and ld's GUID is a hash of the DLL's contents:
the GUID's first four bytes make a signature that changes with the DLL only.

The file is an MSF 7.00 container: a superblock naming the block size and
the block that lists the stream directory's blocks; the directory gives each
stream's size and blocks.  The info stream opens with the version, the
signature, the age and the GUID, 4 + 4 + 4 + 16 bytes.
"""
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"


def main(path):
    with open(path, "r+b") as f:
        data = f.read()
        if not data.startswith(MAGIC):
            sys.exit(f"{path}: not an MSF 7.00 file")
        block, _, _, dir_bytes, _, map_block = struct.unpack_from("<6I", data, 32)
        dir_blocks = (dir_bytes + block - 1) // block
        blocks = struct.unpack_from(f"<{dir_blocks}I", data, map_block * block)
        directory = b"".join(data[b * block:(b + 1) * block] for b in blocks)[:dir_bytes]
        streams = struct.unpack_from("<I", directory)[0]
        sizes = struct.unpack_from(f"<{streams}I", directory, 4)
        # Stream 0's blocks come first, then stream 1's.
        first_of_1 = 4 + 4 * streams + 4 * ((sizes[0] + block - 1) // block)
        info = struct.unpack_from("<I", directory, first_of_1)[0] * block
        version, _, _ = struct.unpack_from("<3I", data, info)
        if version != 20000404:
            sys.exit(f"{path}: info stream version {version}, not VC70")
        guid = data[info + 12:info + 28]
        f.seek(info + 4)
        f.write(guid[:4])


if __name__ == "__main__":
    main(sys.argv[1])
