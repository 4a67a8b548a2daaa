// fixtures.cpp - test fixtures on real files.
#include "fixtures.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wolptest.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MakePpd(const std::string& manufacturer, const std::string& extra) {
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n"
      "*FormatVersion: \"4.3\"\n"
      "*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n"
      "*PCFileName: \"TEST.PPD\"\n"
      "*Product: \"(Test Printer)\"\n"
      "*ModelName: \"Test Printer\"\n"
      "*ShortNickName: \"Test Printer\"\n"
      "*NickName: \"Test Printer\"\n"
      "*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n"
      "*ColorDevice: False\n"
      "*DefaultColorSpace: Gray\n"
      "*FileSystem: False\n"
      "*Throughput: \"20\"\n"
      "*TTRasterizer: Type42\n";
  if (!manufacturer.empty()) ppd += "*Manufacturer: \"" + manufacturer + "\"\n";
  if (extra.find("*OpenUI *PageSize") == std::string::npos) {
    ppd +=
        "*OpenUI *PageSize/Media Size: PickOne\n"
        "*OrderDependency: 10 AnySetup *PageSize\n"
        "*DefaultPageSize: A4\n"
        "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
        "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
        "*PageSize Legal/US Legal: \"<</PageSize[612 1008]>>setpagedevice\"\n"
        "*CloseUI: *PageSize\n"
        "*DefaultImageableArea: A4\n"
        "*ImageableArea Letter: \"12 12 600 780\"\n"
        "*ImageableArea A4: \"12 12 583 830\"\n"
        "*ImageableArea Legal: \"12 12 600 996\"\n"
        "*DefaultPaperDimension: A4\n"
        "*PaperDimension Letter: \"612 792\"\n"
        "*PaperDimension A4: \"595 842\"\n"
        "*PaperDimension Legal: \"612 1008\"\n";
  }
  ppd += extra;
  return ppd;
}

KQRasterHeader MakeHeader(uint32_t height, int32_t bytes_per_line, uint32_t bits_per_pixel, uint32_t color_space) {
  KQRasterHeader h{};
  h.Height = height;
  h.BytesPerLine = bytes_per_line;
  h.BitsPerPixel = bits_per_pixel;
  h.ColorSpace = color_space;
  return h;
}

std::string PageBytes(const KQRasterHeader& header, const std::string& data) {
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  return bytes + data;
}

bool HeaderAt(const std::string& stream, size_t offset, KQRasterHeader* header) {
  if (offset > stream.size() || stream.size() - offset < sizeof *header) return false;
  std::memcpy(header, stream.data() + offset, sizeof *header);
  return true;
}
