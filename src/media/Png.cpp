/*
 * Converts between the 16-colour screen and PNG through libpng's simplified interface. Writing
 * keeps the screen's indices and stores the palette as a colour map; reading gives plain RGB,
 * whatever the file's own format. A failure carries libpng's message.
 */
#include "media/Png.h"

#include <png.h>

#include "base/QuotedText.h"
#include "media/SystemFiles.h"

namespace marbloon::media {

Result<std::vector<std::uint8_t>> EncodeScreenPng(const pc::Framebuffer& pixels,
                                                  const pc::Palette& palette) {
  std::array<std::uint8_t, 16 * 3> rgb{};
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint32_t c = pc::EgaColorToRgb(palette[i]);
    rgb[i * 3] = static_cast<std::uint8_t>(c >> 16);
    rgb[i * 3 + 1] = static_cast<std::uint8_t>(c >> 8);
    rgb[i * 3 + 2] = static_cast<std::uint8_t>(c);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = pc::kScreenWidth;
  image.height = pc::kScreenHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 16;
  png_alloc_size_t size = 0;
  // With no buffer this call writes no picture and sets `size` to what the encoding needs; the
  // same call below then fills a buffer of that size. The stride is one byte a pixel.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), pc::kScreenWidth,
                                 rgb.data()))
    return Fail(std::string("PNG encoding failed: ") + image.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), pc::kScreenWidth,
                                 rgb.data()))
    return Fail(std::string("PNG encoding failed: ") + image.message);
  out.resize(size);
  return out;
}

Status WriteScreenshotPng(const std::string& path, const pc::Framebuffer& pixels,
                          const pc::Palette& palette) {
  const Result<std::vector<std::uint8_t>> data = EncodeScreenPng(pixels, palette);
  if (!data) return Fail(QuotePath(path) + ": " + data.error());
  if (Status written = WriteWholeFile(path, *data); !written)
    return Fail(QuotePath(path) + ": " + written.error(), written.code());
  return {};
}

Result<RgbImage> ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return Fail(path + ": " + image.message);
  // Set after the header is read and before PNG_IMAGE_SIZE, which reckons with it: three bytes a
  // pixel, to which the finish step converts the file.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    // Frees what the begin step set up; the message is part of `image` itself and can still be
    // read.
    png_image_free(&image);
    return Fail(path + ": " + image.message);
  }
  RgbImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] =
        (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  return out;
}

}  // namespace marbloon::media
