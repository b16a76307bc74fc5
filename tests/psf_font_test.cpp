// The PSF1 reader: the installed PC font glyph for glyph as the file holds
// it, the header's variants, refused and broken fonts with a one-line reason,
// and files gzip-compressed, plain, missing or unreadable.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pc/PsfFont.h"
#include "platform/posix/PsfFontFile.h"
#include "support/PcFontFile.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

TEST(PsfFontTest, InstalledPcFontGivesEveryGlyphAsTheFileHoldsIt) {
  const PcFontFile file;
  ASSERT_TRUE(file.usable()) << kPcFontPath << " is missing or not an 8x16 PSF1 font (tools/install-deps installs console-data)";
  const PsfFontLoad load = loadPsfFont(kPcFontPath, 16);
  // Has to be an ASSERT: the lines below dereference the font, which is empty when loading failed.
  ASSERT_TRUE(load.font) << load.error;
  EXPECT_EQ(load.font->height(), 16);
  // Counted over all 256 * 16 = 4096 scan lines and checked once, so a wrong font gives one
  // failure rather than thousands.
  int mismatches = 0;
  for (int code = 0; code < 256; ++code) {
    for (int line = 0; line < 16; ++line) {
      const auto c = static_cast<std::uint8_t>(code);
      if (load.font->scanLine(c, line) != file.line(c, line)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The full block is solid and the blank is empty: the glyphs are at their
  // code page 437 places.
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(load.font->scanLine(0xDB, line), 0xFF) << "line " << line;
    EXPECT_EQ(load.font->scanLine(0x20, line), 0x00) << "line " << line;
  }
}

// A made-up PSF1 font: glyph bytes that tell their glyph and line apart.
std::vector<std::uint8_t> psf1(std::uint8_t mode, std::uint8_t charSize, int glyphs) {
  std::vector<std::uint8_t> bytes = {0x36, 0x04, mode, charSize};
  for (int g = 0; g < glyphs; ++g) {
    for (int line = 0; line < charSize; ++line) bytes.push_back(static_cast<std::uint8_t>(g * 7 + line * 31 + (g >> 8)));
  }
  return bytes;
}

void expectMadeUpGlyphs(const PsfFont& font) {
  for (int g = 0; g < 256; ++g) {
    for (int line = 0; line < font.height(); ++line) {
      ASSERT_EQ(font.scanLine(static_cast<std::uint8_t>(g), line), static_cast<std::uint8_t>(g * 7 + line * 31))
          << "glyph " << g << " line " << line;
    }
  }
}

TEST(PsfFontTest, ReadsTheHeadersVariants) {
  // No table; a Unicode table after the glyphs (ignored); 512 glyphs, of
  // which the first 256 are the PC's; a table with sequences.
  std::vector<std::uint8_t> withTable = psf1(0x02, 16, 256);
  // Makes the font 4 + 4096 + 600 = 4700 bytes long, so a reader that insisted on the exact size
  // of header and glyphs would refuse it.
  for (int i = 0; i < 600; ++i) withTable.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? 0xFF : 0xFE));
  // Bit 0x01 of the mode says 512 glyphs, 0x02 a Unicode table, 0x04 sequences in it. psf1()
  // writes the header and glyphs alone, so modes 0x06 and 0x03 announce a table with no bytes
  // behind the glyphs, and must load all the same.
  const std::vector<std::vector<std::uint8_t>> fonts = {psf1(0x00, 16, 256), withTable, psf1(0x01, 16, 512),
                                                        psf1(0x06, 16, 256), psf1(0x03, 16, 512)};
  for (const auto& bytes : fonts) {
    SCOPED_TRACE("mode " + std::to_string(bytes[2]));
    const PsfFontLoad load = parsePsfFont(bytes, 16);
    ASSERT_TRUE(load.font) << load.error;
    EXPECT_EQ(load.font->height(), 16);
    expectMadeUpGlyphs(*load.font);
  }
  // Another glyph height, when that is the one asked for.
  const PsfFontLoad eight = parsePsfFont(psf1(0x00, 8, 256), 8);
  ASSERT_TRUE(eight.font) << eight.error;
  expectMadeUpGlyphs(*eight.font);
}

TEST(PsfFontTest, RefusesWhatIsNoUsablePsf1FontWithOneLine) {
  // Each broken font differs from a good one in one respect, so that its reason can come from one
  // check only; here just the second magic byte is wrong.
  std::vector<std::uint8_t> badMagic = psf1(0x00, 16, 256);
  badMagic[1] = 0x05;
  std::vector<std::uint8_t> psf2 = {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0, 32, 0, 0, 0};
  // Padded with zeros to 4128 bytes, the size of a PSF2 header and 256 glyphs, so the refusal
  // cannot be put down to a short file.
  psf2.resize(32 + 256 * 16);
  // 4099 bytes where the header calls for 4 + 256 * 16 = 4100.
  std::vector<std::uint8_t> oneShort = psf1(0x00, 16, 256);
  oneShort.pop_back();
  // Mode 0x01 calls for 4 + 512 * 16 = 8196 bytes, and 4100 are there.
  std::vector<std::uint8_t> halfOf512 = psf1(0x01, 16, 256);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "is not a PSF1 font"},
      {"magic alone", {0x36, 0x04}, "is not a PSF1 font"},
      {"other magic", badMagic, "is not a PSF1 font"},
      {"PSF2", psf2, "is a PSF2 font; only PSF1 fonts are read"},
      {"8x14 glyphs", psf1(0x00, 14, 256), "has glyphs 14 lines high, not 16"},
      {"glyph size 0", psf1(0x00, 0, 256), "has glyphs 0 lines high, not 16"},
      {"last byte missing", oneShort, "is cut short: its glyphs are incomplete"},
      {"512 glyphs said, 256 there", halfOf512, "is cut short: its glyphs are incomplete"},
  };
  // The whole text is compared. A glyph size of 0 needs no glyph bytes, so a length check alone
  // would let that four-byte font pass; the height has to refuse it.
  for (const auto& c : cases) {
    const PsfFontLoad load = parsePsfFont(c.bytes, 16);
    EXPECT_FALSE(load.font) << c.name;
    EXPECT_EQ(load.error, c.reason) << c.name;
  }
}

// Gives each test a fresh directory of its own, removed with its contents afterwards.
class PsfFontFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torva-psf-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer, and pattern holds the real path only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp; dir_ is then still empty and
    // there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void writePlain(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and complete when a test loads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  void writeGzip(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    gzFile out = ::gzopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(::gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    // gzclose writes out the data still buffered and the gzip trailer, so the file is whole only
    // once it has succeeded.
    ASSERT_EQ(::gzclose(out), Z_OK);
  }

  fs::path dir_;
};

TEST_F(PsfFontFileTest, ReadsCompressedAndPlainFiles) {
  const std::vector<std::uint8_t> font = psf1(0x02, 16, 256);
  writeGzip(path("font.psf.gz"), font);
  writePlain(path("font.psf"), font);
  for (const char* name : {"font.psf.gz", "font.psf"}) {
    const PsfFontLoad load = loadPsfFont(path(name), 16);
    ASSERT_TRUE(load.font) << name << ": " << load.error;
    expectMadeUpGlyphs(*load.font);
  }
}

TEST_F(PsfFontFileTest, AFileThatCannotGiveAFontIsOneLineNamingIt) {
  const std::vector<std::uint8_t> font = psf1(0x00, 16, 256);
  writeGzip(path("cut.psf.gz"), font);
  // A gzip stream cut in the middle, and one whose data is damaged.
  fs::resize_file(path("cut.psf.gz"), fs::file_size(path("cut.psf.gz")) / 2);
  writeGzip(path("damaged.psf.gz"), font);
  {
    // Opened for both reading and writing because output alone would truncate the file. The inner
    // block closes the stream, which puts the junk on disk before the font is loaded.
    std::fstream f(path("damaged.psf.gz"), std::ios::in | std::ios::out | std::ios::binary);
    // Past the ten-byte gzip header that gzopen writes, so the file still passes for gzip and the
    // damage lies in the compressed data; its length stays the same.
    f.seekp(12);
    const char junk[16] = {'\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF',
                           '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF'};
    f.write(junk, sizeof junk);
  }
  // Only eight bytes once unpacked: the PSF2 magic alone must settle the reason, before any check
  // of the length.
  writeGzip(path("psf2.psf.gz"), {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0});
  fs::create_directory(path("directory"));

  const struct {
    const char* name;
    std::string reason;  // what the message says after the file's name (zlib's own words follow ": ")
  } cases[] = {
      {"missing.psf.gz", " cannot be opened: No such file or directory"},
      {"directory", " cannot be read: Is a directory"},
      {"cut.psf.gz", " cannot be read: "},
      {"damaged.psf.gz", " cannot be read: "},
      {"psf2.psf.gz", " is a PSF2 font; only PSF1 fonts are read"},
  };
  for (const auto& c : cases) {
    const PsfFontLoad load = loadPsfFont(path(c.name), 16);
    EXPECT_FALSE(load.font) << c.name;
    const std::string start = "the PC font " + path(c.name) + c.reason;
    // Only the beginning is compared, as zlib's wording after the colon is not fixed here; the
    // check below merely asks that some words follow it.
    EXPECT_EQ(load.error.substr(0, start.size()), start) << load.error;
    EXPECT_EQ(load.error.find('\n'), std::string::npos) << load.error;
    if (c.reason.ends_with(": ")) {
      EXPECT_GT(load.error.size(), start.size()) << "no reason given: " << load.error;
    }
    // zlib's gzerror text begins with the file's path, so passing it on unchanged would name the
    // file a second time.
    EXPECT_EQ(load.error.find(path(c.name), start.size()), std::string::npos) << "named twice: " << load.error;
  }
}

}  // namespace
}  // namespace torva
