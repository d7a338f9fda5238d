// Makes the preview and thumbnail of one image, as an upload does, and
// writes them beside each other; bench/media_bench.sh times it.
//   media_process <image> <preview.jpg> <thumb.jpg>
#include <fstream>
#include <iostream>
#include <sstream>

#include "media/photo_service.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: media_process <image> <preview.jpg> <thumb.jpg>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  auto processed = media::PhotoService().Process(data);
  if (!processed) {
    std::cerr << processed.error().Text() << "\n";
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary) << processed->images.preview.jpeg;
  std::ofstream(argv[3], std::ios::binary) << processed->images.thumbnail.jpeg;
  return 0;
}
