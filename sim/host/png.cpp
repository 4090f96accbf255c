/*
 * Writes and reads RgbImage pictures as PNG files through libpng. Errors inside libpng travel in
 * two steps: png_fail stores the message in the caller's err, then jumps to the caller's setjmp,
 * which frees the libpng structs and throws. The picture or signature is checked before any struct
 * exists, so those early throws leave nothing but the File to close.
 */
#include "sim/host/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vb {

namespace {
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// libpng requires that an error handler does not return. No local here has a destructor, which the
// jump would skip.
[[noreturn]] void png_fail(png_structp png, png_const_charp msg) {
  // Back to the setjmp of the caller, which throws with the message.
  auto* where = static_cast<std::string*>(png_get_error_ptr(png));
  if (where) *where = msg;
  png_longjmp(png, 1);
}
}  // namespace

void write_png(const std::string& path, const RgbImage& img) {
  // The cast keeps the product out of int. A 320x240 picture must hold 320 * 240 * 3 = 230400
  // bytes, which the row loop relies on.
  if (img.width <= 0 || img.height <= 0 || img.rgb.size() != (size_t)img.width * img.height * 3)
    throw std::runtime_error(path + ": no picture to write");
  File f(fopen(path.c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
  std::string err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, png_fail, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error(path + ": libpng could not start");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path + ": " + err);
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, (png_uint_32)img.width, (png_uint_32)img.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; y++) png_write_row(png, img.rgb.data() + (size_t)y * img.width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A full disk shows only at the close.
  FILE* raw = f.release();
  // The error flag must be read before fclose ends the stream.
  bool bad = ferror(raw) != 0;
  if (fclose(raw) != 0 || bad) throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
}

RgbImage read_png(const std::string& path) {
  File f(fopen(path.c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot read " + path + ": " + strerror(errno));
  unsigned char sig[8];
  if (fread(sig, 1, 8, f.get()) != 8 || png_sig_cmp(sig, 0, 8)) throw std::runtime_error(path + ": not a PNG file");
  std::string err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, png_fail, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::runtime_error(path + ": libpng could not start");
  }
  // Made before setjmp, so the jump passes over no constructor and the throw frees the pixels.
  RgbImage img;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error(path + ": " + err);
  }
  png_init_io(png, f.get());
  // The signature check has already consumed these 8 bytes of the stream.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Bounds the buffer to 16384 * 16384 * 3 bytes. png_error ends in the setjmp branch above.
  if (w == 0 || h == 0 || w > 16384 || h > 16384) png_error(png, "unsupported picture size");
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  // A longer row would make png_read_row write past its slice of img.rgb.
  if (png_get_rowbytes(png, info) != (size_t)w * 3) png_error(png, "cannot be read as 8-bit RGB");
  img.width = (int)w;
  img.height = (int)h;
  img.rgb.resize((size_t)w * h * 3);
  for (png_uint_32 y = 0; y < h; y++) png_read_row(png, img.rgb.data() + (size_t)y * w * 3, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

}  // namespace vb
