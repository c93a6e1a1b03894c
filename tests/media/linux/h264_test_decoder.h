#pragma once

// libavcodec's H.264 decoder, for checking what the encoders and the frame loop produce.

#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/media_records.h"

namespace cvx::test {

class H264TestDecoder {
 public:
  H264TestDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    avcodec_open2(context_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~H264TestDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  H264TestDecoder(const H264TestDecoder&) = delete;
  H264TestDecoder& operator=(const H264TestDecoder&) = delete;

  // Decodes one access unit and shows each picture it gives to `on_picture`; the number of
  // pictures, or -1 when the decoder refuses the unit.
  int decode(const media::EncodedVideoFrame& frame,
             const std::function<void(const AVFrame&)>& on_picture = {}) {
    packet_->data = const_cast<std::uint8_t*>(frame.bytes.data());
    packet_->size = static_cast<int>(frame.bytes.size());
    if (avcodec_send_packet(context_, packet_) < 0) return -1;
    int pictures = 0;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      ++pictures;
      width = frame_->width;
      height = frame_->height;
      if (on_picture) on_picture(*frame_);
    }
    return pictures;
  }

  int width = 0, height = 0;  // of the last picture

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace cvx::test
