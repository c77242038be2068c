// dvkfuzzseeds OUTDIR: writes the seed corpus of every fuzz target into OUTDIR/<target>/,
// made with the project's own writers: streams from the compressor, image files from the
// image writer, records from the record builder and SMBIOS tables from the simulated
// server's table writer. The data are synthetic, so the seeds hold no foreign firmware.
#include "ConfigRecord.h"
#include "DclBuffer.h"
#include "FuzzInput.h"
#include "RomkitFile.h"
#include "SmbiosWriter.h"
#include "TestFiles.h"
#include "TestRecord.h"
#include "ZipFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

typedef std::vector<uint8_t> BYTES;

std::string g_sOutDir;

void WriteSeed(const char* szTarget, const char* szName, const BYTES& bytes)
{
    const std::string sDir = g_sOutDir + "/" + szTarget;
    if (mkdir(sDir.c_str(), 0755) != 0 && errno != EEXIST)
    {
        perror(sDir.c_str());
        exit(1);
    }
    const std::string sPath = sDir + "/" + szName;
    WriteBytes(sPath, bytes);
}

// Sample data: lines of text, runs of one byte, a counting pattern and noise.
BYTES TextData(size_t nSize)
{
    std::string sText;
    for (int nLine = 0; sText.size() < nSize; nLine++)
        sText += "DVK test firmware, module " + std::to_string(nLine % 7) + ", entry " +
                 std::to_string(nLine) + "\n";
    return BYTES(sText.begin(), sText.begin() + long(nSize));
}

BYTES RunData(size_t nSize)
{
    BYTES data(nSize, 0xFF);
    for (size_t i = nSize / 2; i < nSize; i++)
        data[i] = uint8_t(i / 64);
    return data;
}

BYTES NoiseData(size_t nSize)
{
    BYTES data(nSize);
    uint32_t dwState = 0x2545F491u;
    for (uint8_t& byte : data)
    {
        dwState = dwState * 1664525u + 1013904223u;
        byte = uint8_t(dwState >> 24);
    }
    return data;
}

// Firmware-like data: a block of text over and over, with a counter now and then, so that it
// holds long copies at several distances and a literal here and there. Small streams of it
// decode to more than the decoder's 32 KiB output chunk.
BYTES BlockData(size_t nSize)
{
    const BYTES block = TextData(200);
    BYTES data;
    for (size_t n = 0; data.size() < nSize; n++)
    {
        if (n % 5 == 0)
        {
            const std::string sMark = "@" + std::to_string(n);
            data.insert(data.end(), sMark.begin(), sMark.end());
        }
        data.insert(data.end(), block.begin(), block.end());
    }
    data.resize(nSize);
    return data;
}

BYTES Compress(const BYTES& data)
{
    BYTES in(data);
    BYTES out(2 * data.size() + 16);
    unsigned long ulOut = out.size();
    CZipFile zip;
    if (!zip.CompressBuffer(reinterpret_cast<char*>(in.data()), in.size(),
                            reinterpret_cast<char*>(out.data()), ulOut) ||
        ulOut >= data.size())
    {
        fprintf(stderr, "dvkfuzzseeds: sample data did not compress\n");
        exit(1);
    }
    out.resize(ulOut);
    return out;
}

BYTES Implode(const BYTES& data, unsigned int nType, unsigned int nDictionary)
{
    BYTES out(2 * data.size() + 16);
    size_t nOut = out.size();
    if (dcl::implode_buffer(data.data(), data.size(), out.data(), &nOut, nType, nDictionary) !=
        dcl::CMP_NO_ERROR)
    {
        fprintf(stderr, "dvkfuzzseeds: implode failed\n");
        exit(1);
    }
    out.resize(nOut);
    return out;
}

void MakeDecoderSeeds()
{
    const BYTES text = TextData(3000);
    const BYTES stream = Compress(text);
    WriteSeed("decoder", "text-binary-4k", DvkFuzzDecoderInput(text.size(), stream));
    // A capacity short of the output: the pieces that do not fit are dropped.
    WriteSeed("decoder", "text-binary-4k-short", DvkFuzzDecoderInput(1000, stream));
    WriteSeed("decoder", "text-ascii-1k",
              DvkFuzzDecoderInput(text.size(), Implode(text, dcl::CMP_ASCII, 1024)));
    const BYTES runs = RunData(4096);
    WriteSeed("decoder", "runs-binary-2k",
              DvkFuzzDecoderInput(runs.size(), Implode(runs, dcl::CMP_BINARY, 2048)));
    WriteSeed("decoder", "empty-ascii-4k",
              DvkFuzzDecoderInput(16, Implode(BYTES(), dcl::CMP_ASCII, 4096)));
    // More than one output chunk: whole, cut after the first chunk, and in ASCII mode.
    const BYTES blocks = BlockData(96 * 1024);
    const BYTES blockStream = Compress(blocks);
    WriteSeed("decoder", "blocks-binary-4k-96k", DvkFuzzDecoderInput(blocks.size(), blockStream));
    WriteSeed("decoder", "blocks-binary-4k-96k-short", DvkFuzzDecoderInput(40000, blockStream));
    WriteSeed("decoder", "blocks-ascii-2k-200k",
              DvkFuzzDecoderInput(DVK_FUZZ_DECODER_MAX_CAPACITY,
                                  Implode(BlockData(200 * 1024), dcl::CMP_ASCII, 2048)));
}

void MakeRoundTripSeeds()
{
    BYTES text = TextData(1500);
    WriteSeed("roundtrip", "text", text);
    text[0] = 0x01 | (1 << 1); // ASCII literals, 2048-byte dictionary
    WriteSeed("roundtrip", "text-ascii-2k", text);
    WriteSeed("roundtrip", "runs", RunData(2048));
    WriteSeed("roundtrip", "noise", NoiseData(512));
    // Past the compressor's 32 KiB block and its 4 KiB output piece: text, then noise.
    BYTES mixed = TextData(32 * 1024);
    const BYTES noise = NoiseData(8 * 1024);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    WriteSeed("roundtrip", "mixed-40k", mixed);
}

// An image file written by the image writer into OUTDIR, read back.
// image_size, which the fuzz target takes for the capacity, is the image's length unless
// ulImageSize says otherwise.
BYTES ImageFile(const BYTES& sectors, unsigned long ulNumSectors, const char* szProduct,
                const char* szRevision, unsigned long ulImageSize = 0)
{
    CRomkitFile image;
    memset(&image.m_header, 0, sizeof(image.m_header));
    image.m_header.image_size = uint32_t(ulImageSize ? ulImageSize : sectors.size());
    image.m_header.rom_index = 0x3C6F;
    image.m_header.header_version = ROMKIT_HEADER_VERSION;
    strncpy(image.m_header.product_id, szProduct, sizeof(image.m_header.product_id));
    strncpy(image.m_header.rom_revision, szRevision, sizeof(image.m_header.rom_revision));
    image.m_header.num_comp_files = uint16_t(ulNumSectors);

    const std::string sPath = g_sOutDir + "/image.tmp";
    BYTES data(sectors);
    if (!image.CompressFile(sPath.c_str(), reinterpret_cast<char*>(data.data()), data.size(),
                            ulNumSectors, data.size() / ulNumSectors))
    {
        fprintf(stderr, "dvkfuzzseeds: cannot write %s\n", sPath.c_str());
        exit(1);
    }
    BYTES bytes = ReadBytes(sPath);
    unlink(sPath.c_str());
    return bytes;
}

void MakeImageSeeds()
{
    // One compressed and one stored chunk.
    BYTES sectors = TextData(2048);
    const BYTES noise = NoiseData(2048);
    sectors.insert(sectors.end(), noise.begin(), noise.end());
    WriteSeed("image", "two-chunks", ImageFile(sectors, 2, "DVKW190", "03/15/2024 v1.02"));
    WriteSeed("image", "one-chunk-runs", ImageFile(RunData(4096), 1, "DVKA0A0", "11/02/2019"));
    // No date in the revision text, and a product id of all 8 bytes.
    WriteSeed("image", "no-date", ImageFile(TextData(1024), 1, "DVKW19XY", "release 7"));
    // Two 64 KiB sectors, and the same image for a buffer one sector long.
    const BYTES flash = BlockData(2 * 65536);
    WriteSeed("image", "sectors-64k", ImageFile(flash, 2, "DVKW190", "03/15/2024"));
    WriteSeed("image", "sectors-64k-small-buffer",
              ImageFile(flash, 2, "DVKW190", "03/15/2024", 65536));
}

// The tests' record, with the product and image names the seeds have always had.
BYTES Record(const char* szFamily, const std::vector<uint32_t>& skip, const char* szMinTarget,
             const char* szMinSource)
{
    ROM_DEVICE_INFO info = DvkTestRecordInfo(szFamily, szMinTarget, szMinSource);
    DvkSetConfigText(info.szProductName, "Drovik test server");
    DvkSetConfigText(info.szFileSpec, "w19?????.rom");
    return DvkTestRecordBytes(info, skip);
}

void MakeConfigSeeds()
{
    WriteSeed("config", "w19-no-skip", DvkFuzzConfigInput("W19", Record("W19", {}, "", "")));
    WriteSeed("config", "w19-skip-2",
              DvkFuzzConfigInput("W19", Record("W19", {0, 7}, "01/01/2019", "06/30/2020")));
    // A machine without SMBIOS reads the record of the empty family.
    WriteSeed("config", "no-family", DvkFuzzConfigInput("", Record("", {3}, "", "")));
    // A record of another family.
    WriteSeed("config", "foreign-family", DvkFuzzConfigInput("W19", Record("w19", {}, "", "")));
}

// The window part (the entry point at its offset) and the table of a writer.
BYTES SmbiosInput(const CSmbiosWriter& writer, uint16_t wEntryOffset, uint8_t byFlags = 0)
{
    return DvkFuzzSmbiosInput(byFlags, wEntryOffset, writer.BuildEntryPoint(), writer.BuildTable());
}

void MakeSmbiosSeeds()
{
    CSmbiosWriter typical;
    typical.AddBiosInformation("Drovik", "W19 v1.02", "03/15/2024");
    typical.AddSystemInformation("Drovik", "Drovik test server");
    typical.AddEndOfTable();
    WriteSeed("smbios", "typical", SmbiosInput(typical, 0x5B10));
    WriteSeed("smbios", "table-read-fails",
              SmbiosInput(typical, 0x5B10, DVK_FUZZ_SMBIOS_TABLE_FAILS));

    // A structure without strings first, two BIOS structures, an odd anchor address.
    CSmbiosWriter odd;
    odd.AddStructure(32, {0, 0, 0, 0, 0, 0, 0}, {});
    odd.AddBiosInformation("", "A0A first", "1/2/2003");
    odd.AddBiosInformation("Drovik", "B0B second", "");
    odd.AddSystemInformation("", "");
    odd.AddEndOfTable();
    WriteSeed("smbios", "odd", SmbiosInput(odd, 0x0F01));

    // A BIOS structure with byLength 0 and more structures announced than there are.
    CSmbiosWriter broken;
    broken.AddSystemInformation("Drovik", "Drovik test server");
    const int nBios = broken.AddBiosInformation("Drovik", "W19 v1.02", "03/15/2024");
    broken.SetStructureLength(nBios, 0);
    broken.OverrideNumStructures(40);
    WriteSeed("smbios", "zero-length", SmbiosInput(broken, 0xFFE1));

    // An entry point cut by the window's end, and an anchor in its last four bytes.
    WriteSeed("smbios", "cut-entry-point", SmbiosInput(typical, 0xFFF0));
    WriteSeed("smbios", "anchor-too-late", SmbiosInput(typical, 0xFFFC));

    // A 64-bit entry point alone; one with a wrong checksum; one whose table ends at type 127
    // before the BIOS structure; a 32-bit table without a BIOS structure before a 64-bit one.
    CSmbiosWriter entry64;
    entry64.AddBiosInformation("Drovik", "X42 v3.0", "12/31/2021");
    entry64.AddSystemInformation("Drovik", "Drovik UEFI server");
    entry64.AddEndOfTable();
    entry64.SetEntryKind(64);
    WriteSeed("smbios", "entry-64", SmbiosInput(entry64, 0x5B10));
    CSmbiosWriter badSum64 = entry64;
    badSum64.OverrideChecksum(0x5A);
    WriteSeed("smbios", "entry-64-bad-checksum", SmbiosInput(badSum64, 0x5B10));
    CSmbiosWriter early127;
    early127.AddSystemInformation("Drovik", "Drovik UEFI server");
    early127.AddEndOfTable();
    early127.AddBiosInformation("Drovik", "X42 v3.0", "12/31/2021");
    early127.SetEntryKind(64);
    WriteSeed("smbios", "entry-64-end-before-bios", SmbiosInput(early127, 0x5B10));
    CSmbiosWriter noBios32;
    noBios32.AddSystemInformation("Drovik", "Drovik test server");
    BYTES both = noBios32.BuildEntryPoint();
    both.resize(0x30, 0);
    const BYTES eps64 = entry64.BuildEntryPoint();
    both.insert(both.end(), eps64.begin(), eps64.end());
    WriteSeed("smbios", "entry-32-without-bios-then-64",
              DvkFuzzSmbiosInput(0, 0x5B10, both, entry64.BuildTable()));

    // The kernel's files: either kind of entry point, and the table file cut short.
    const uint8_t bySysfs = DVK_FUZZ_SMBIOS_SYSFS_ENTRY | DVK_FUZZ_SMBIOS_SYSFS_TABLE;
    WriteSeed("smbios", "sysfs-64",
              DvkFuzzSmbiosInput(bySysfs, 0, {}, entry64.BuildTable(), eps64));
    WriteSeed("smbios", "sysfs-32",
              DvkFuzzSmbiosInput(bySysfs, 0, {}, typical.BuildTable(), typical.BuildEntryPoint()));
    BYTES cut = entry64.BuildTable();
    cut.resize(cut.size() / 2);
    WriteSeed("smbios", "sysfs-64-table-cut", DvkFuzzSmbiosInput(bySysfs, 0, {}, cut, eps64));
}

} // namespace

int main(int nArgs, char** ppArgs)
{
    if (nArgs != 2)
    {
        fprintf(stderr, "Usage: dvkfuzzseeds OUTDIR\n");
        return 2;
    }
    g_sOutDir = ppArgs[1];
    MakeDecoderSeeds();
    MakeRoundTripSeeds();
    MakeImageSeeds();
    MakeConfigSeeds();
    MakeSmbiosSeeds();
    return 0;
}
