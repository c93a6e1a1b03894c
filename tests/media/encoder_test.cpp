/*
 * Tests how the H.264 encoder is chosen and how frames go in and out, using fakes of the
 * platform's media objects. FakeEncoderMedia lists candidates for an adapter LUID, or for none.
 * Each FakeEncoderCandidate activates a FakeTransform. All of them write what they were asked into
 * one shared Script, so a test can check values and order. create_h264_encoder tries candidates in
 * order and shuts each failed one down. feed_encoder stamps and queues NV12 frames, and
 * drain_encoder turns the transform's events into encoded frames.
 */
#include "media/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "media/fake_video.h"

namespace cvx::media {
namespace {

using platform::CodecProperty;
using platform::EncoderEvent;
using platform::EncoderStage;
using platform::OutputPass;
using platform::PlatformError;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// When the frames fed in these tests were grabbed.
const platform::Clock::time_point kGrabbed{std::chrono::hours(4)};

// Shared by reference between the candidates and their transforms, so it must outlive every
// transform that writes to it.
struct Script {
  // What the fake transforms were asked to do.
  std::vector<std::pair<CodecProperty, std::uint32_t>> codec_values;
  // Both in 100 ns units, as frame_duration_100ns gives them.
  std::vector<std::pair<std::int64_t, std::int64_t>> inputs;  // time, duration
  // The buffer size passed to each output call; nullopt means the transform was to supply its own.
  std::vector<std::optional<std::uint32_t>> output_buffers;
  std::vector<std::string> steps;  // the opening steps, codec values and shutdowns in order
  int renegotiations = 0;
  int header_reads = 0;
  // The parameters from the last set_media_types call, recorded even when that call then fails.
  platform::EncoderOpenParams params;
};

bool in_stages(EncoderStage stage, std::initializer_list<EncoderStage> stages) {
  return std::find(stages.begin(), stages.end(), stage) != stages.end();
}

// A transform that fails the test when it is released without having been shut down, as an
// asynchronous transform must be; `fail_at` fails the opening step that holds that stage.
struct FakeTransform final : platform::IEncoderTransform {
  // fail_at names one stage; only the opening step that covers that stage fails.
  FakeTransform(Script& s, std::optional<platform::StagedError<EncoderStage>> fail_at)
      : s(s), fail_at(std::move(fail_at)) {}
  ~FakeTransform() override {
    if (!shut_down) ADD_FAILURE() << "an encoder transform was released without being shut down";
  }
  void shutdown() override {
    shut_down = true;
    s.steps.push_back("shutdown");
  }
  // One step covers three stages, so failing any of them fails the device attachment.
  std::expected<void, platform::StagedError<EncoderStage>> attach_device(platform::IDevice&) override {
    s.steps.push_back("device");
    return step({EncoderStage::AsyncUnlock, EncoderStage::DeviceManager, EncoderStage::SetDeviceManager});
  }
  bool has_codec_api() const override { return codec_api; }
  void set_codec_value(CodecProperty p, std::uint32_t v) override {
    s.codec_values.push_back({p, v});
    s.steps.push_back("codec value");
  }
  std::expected<void, platform::StagedError<EncoderStage>> set_media_types(
      const platform::EncoderOpenParams& params) override {
    s.params = params;
    s.steps.push_back("media types");
    return step({EncoderStage::OutputTypeBuild, EncoderStage::SetOutputType, EncoderStage::NoNv12Input,
                 EncoderStage::InputTypeBuild, EncoderStage::SetInputType});
  }
  // On success it returns `info`, which the encoder reads for its output buffer size and whether
  // the transform provides samples.
  std::expected<platform::OutputStreamInfo, platform::StagedError<EncoderStage>> start() override {
    s.steps.push_back("start");
    if (auto failed =
            step({EncoderStage::StreamInfo, EncoderStage::EventGenerator, EncoderStage::StartStreaming});
        !failed)
      return std::unexpected(failed.error());
    return info;
  }
  // An input error is returned before anything is recorded or released. Otherwise the release
  // callback runs at once, as if the transform were already done with the texture.
  std::expected<void, PlatformError> process_input(const platform::ITexture&, std::int64_t t, std::int64_t d,
                                                   platform::InputReleased released) override {
    if (input_error) return std::unexpected(*input_error);
    s.inputs.push_back({t, d});
    if (released) released();
    return {};
  }
  // An empty queue means "no event now", not an error. A queued nullopt stands for a failed
  // GetEvent.
  std::expected<std::optional<EncoderEvent>, PlatformError> next_event() override {
    if (events.empty()) return std::nullopt;
    auto e = events.front();
    events.pop_front();
    if (!e) return std::unexpected(PlatformError{3, "GetEvent"});
    return *e;
  }
  // Each call takes one queued pass, so a test queues one pass per output it expects to be
  // handled. A nullopt entry fails the call.
  std::expected<OutputPass, PlatformError> process_output(std::optional<std::uint32_t> size) override {
    s.output_buffers.push_back(size);
    auto o = outputs.front();
    outputs.pop_front();
    if (!o) return std::unexpected(PlatformError{4, "ProcessOutput"});
    return *o;
  }
  std::expected<void, PlatformError> renegotiate_output() override {
    ++s.renegotiations;
    return {};
  }
  // MF_MT_MPEG_SEQUENCE_HEADER of the output type.
  std::expected<std::vector<std::uint8_t>, PlatformError> sequence_header() override {
    ++s.header_reads;
    return header;
  }

  std::expected<void, platform::StagedError<EncoderStage>> step(std::initializer_list<EncoderStage> stages) {
    if (fail_at && in_stages(fail_at->stage, stages)) return std::unexpected(*fail_at);
    return {};
  }

  Script& s;
  std::optional<platform::StagedError<EncoderStage>> fail_at;
  bool codec_api = true;
  bool shut_down = false;
  // A 4096-byte stream buffer that the transform does not allocate itself; DrainEncoder tests show
  // the encoder then supplies 1 MiB.
  platform::OutputStreamInfo info{4096, false};
  std::optional<PlatformError> input_error;
  std::deque<std::optional<EncoderEvent>> events;
  std::deque<std::optional<OutputPass>> outputs;
  std::vector<std::uint8_t> header;
};

struct FakeEncoderCandidate final : platform::IEncoderCandidate {
  FakeEncoderCandidate(Script& s, std::optional<std::u16string> name) : s(s), name(std::move(name)) {}
  // With no name, the fake returns an error; the encoder's log line then shows a generic hardware
  // label, as the first test expects.
  std::expected<std::u16string, PlatformError> friendly_name() override {
    if (!name) return std::unexpected(PlatformError{1, "no attribute"});
    return *name;
  }
  // An Activate failure stops before any transform exists. Otherwise the transform gets open_error
  // in preference to start_error, and both go through the same per-stage check.
  std::expected<std::unique_ptr<platform::IEncoderTransform>, PlatformError> activate() override {
    s.steps.push_back("activate");
    if (open_error && open_error->stage == EncoderStage::Activate) return std::unexpected(open_error->error);
    auto t = std::make_unique<FakeTransform>(s, open_error ? open_error : start_error);
    t->codec_api = codec_api;
    t->info = info;
    return t;
  }
  Script& s;
  std::optional<std::u16string> name;
  std::optional<platform::StagedError<EncoderStage>> open_error;
  std::optional<platform::StagedError<EncoderStage>> start_error;
  bool codec_api = true;
  platform::OutputStreamInfo info{4096, false};
};

// Lists candidates per LUID (or for no LUID); each list is handed out once per enumeration.
struct FakeEncoderMedia final : platform::IMediaSystem {
  std::function<std::vector<std::unique_ptr<platform::IEncoderCandidate>>(std::optional<platform::Luid>)>
      make;
  // A LUID listed here fails enumeration with its error, before `make` is called.
  std::map<std::optional<platform::Luid>, PlatformError> errors;
  std::vector<std::optional<platform::Luid>> asked;
  // A bare scope object, so starting the media runtime always succeeds.
  std::expected<std::unique_ptr<platform::IRuntimeScope>, PlatformError> start_for_this_thread() override {
    return std::make_unique<platform::IRuntimeScope>();
  }
  std::expected<std::vector<std::unique_ptr<platform::IEncoderCandidate>>, PlatformError> enum_h264_encoders(
      std::optional<platform::Luid> luid) override {
    asked.push_back(luid);
    if (errors.count(luid)) return std::unexpected(errors.at(luid));
    return make(luid);
  }
};

D3dDevice device_with_luid(platform::Luid luid) {
  auto d = std::make_shared<test::FakeDevice>();
  d->device_luid = luid;
  return {d, luid};
}

// The bitrate is kbps*1000, saturated to the 32-bit maximum: 4294968 kbps gives 4294967295. A name
// that starts with the first case's exact, case-sensitive prefix is scaled by 30/fps above 30 fps:
// 6000 at 31 fps gives 6000000*30/31 = 5806451. At the maximum request that prefix gives
// 4294967295/2. A zero request falls to 250000 before that scaling.
TEST(EncoderBitrate, SaturatesAndAppliesTheAmdRuleAbove30Fps) {
  struct Case {
    const char* name;
    std::uint32_t kbps, fps, expected;
  };
  const Case cases[] = {
      {"AMD H.264 Encoder MFT", 6000, 60, 3000000},
      {"AMD H.264 Encoder MFT", 6000, 30, 6000000},
      {"AMD", 6000, 31, 5806451},
      {"Amd encoder", 6000, 60, 6000000},
      {"NVIDIA H.264 Encoder MFT", 6000, 60, 6000000},
      {"AM", 6000, 60, 6000000},
      {"x264 (software)", 4294967, 60, 4294967000},
      {"x264 (software)", 4294968, 60, 4294967295},
      {"AMD", 4294967295, 60, 2147483647},
      // A request of 0 never reaches the encoder as 0 bit/s: the lowest rate instead.
      {"", 0, 60, 250000},
      {"AMD", 0, 60, 125000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encoder_bitrate(c.name, c.kbps, c.fps), c.expected) << c.name << " " << c.kbps;
  // The GOP is four seconds of frames. The duration is 10^7/fps in 100 ns units, truncated:
  // 10^7/60 = 166666.
  EXPECT_EQ(encoder_gop_size(60), 240u);
  EXPECT_EQ(encoder_gop_size(30), 120u);
  EXPECT_EQ(frame_duration_100ns(60), 166666u);
  EXPECT_EQ(frame_duration_100ns(30), 333333u);
}

TEST(CreateH264Encoder, TriesCandidatesInOrderAndWritesALinePerFailure) {
  Script s;
  FakeEncoderMedia media;
  std::vector<FakeEncoderCandidate*> made;
  media.make = [&](std::optional<platform::Luid>) {
    std::vector<std::unique_ptr<platform::IEncoderCandidate>> out;
    auto first = std::make_unique<FakeEncoderCandidate>(s, u"First");
    first->open_error = platform::StagedError<EncoderStage>{EncoderStage::NoNv12Input,
                                                            test::hresult_failure(0xC00D36B9, "sem tipo")};
    // No name, so its log line uses the generic label.
    auto second = std::make_unique<FakeEncoderCandidate>(s, std::nullopt);
    second->start_error =
        platform::StagedError<EncoderStage>{EncoderStage::StartStreaming, {5, "flush recusado"}};
    auto third = std::make_unique<FakeEncoderCandidate>(s, u"AMD Third");
    // Its 2 MiB buffer and self-provided samples are expected to be copied into the opened
    // encoder.
    third->info = {2 * 1048576, true};
    out.push_back(std::move(first));
    out.push_back(std::move(second));
    out.push_back(std::move(third));
    out.push_back(std::make_unique<FakeEncoderCandidate>(s, u"Never tried"));
    return out;
  };
  std::vector<std::string> lines;
  auto encoder = create_h264_encoder(media, device_with_luid(9), 1920, 1080, 60, 6000,
                                     [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(encoder) << encoder.error().with_causes();
  // One line per failed candidate, made of its name, its stage text and its error. The fourth
  // candidate is never activated.
  EXPECT_EQ(lines, (std::vector<std::string>{"encoder First não abriu: o encoder não aceita NV12: sem tipo",
                                             "encoder encoder de hardware não abriu: flush recusado"}));
  EXPECT_EQ(encoder->name, "AMD Third");
  EXPECT_EQ(encoder->output_buffer_size, 2u * 1048576);
  EXPECT_TRUE(encoder->provides_samples);
  EXPECT_EQ(encoder->pending_inputs, 0u);
  EXPECT_EQ(encoder->frame_index, 0u);
  EXPECT_EQ(s.params.size, (platform::Size{1920, 1080}));
  EXPECT_EQ(s.params.bitrate, 3000000u);  // the AMD rule at 60 fps
  const std::vector<std::pair<CodecProperty, std::uint32_t>> expected_values = {
      {CodecProperty::RateControlMode, 0},
      {CodecProperty::MeanBitRate, 3000000},
      {CodecProperty::LowLatencyMode, 1},
      {CodecProperty::BPictureCount, 0},
      {CodecProperty::GopSize, 240}};
  // Every candidate that got as far as its device got them, before its media types.
  ASSERT_EQ(s.codec_values.size(), 15u);
  EXPECT_TRUE(std::equal(expected_values.begin(), expected_values.end(), s.codec_values.begin() + 10));
  // The LUID's list had candidates, so there is no fallback enumeration.
  EXPECT_EQ(media.asked, (std::vector<std::optional<platform::Luid>>{9}));
}

TEST(CreateH264Encoder, FallsBackToAnyAdapterAndReportsTheLastCandidate) {
  Script s;
  FakeEncoderMedia media;
  // Enumerating by LUID fails, so the encoder asks again with no LUID and gets A and B from there.
  media.errors[std::optional<platform::Luid>(9)] = PlatformError{1, "enum by luid failed"};
  media.make = [&](std::optional<platform::Luid>) {
    std::vector<std::unique_ptr<platform::IEncoderCandidate>> out;
    for (auto [name, stage, text] : {std::tuple{u"A", EncoderStage::SetDeviceManager, "E_INVALIDARG"},
                                     std::tuple{u"B", EncoderStage::SetInputType, "MF_E_INVALIDMEDIATYPE"}}) {
      auto c = std::make_unique<FakeEncoderCandidate>(s, name);
      c->open_error = platform::StagedError<EncoderStage>{stage, {1, text}};
      out.push_back(std::move(c));
    }
    return out;
  };
  std::vector<std::string> lines;
  auto failed = create_h264_encoder(media, device_with_luid(9), 1280, 720, 30, 6000,
                                    [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(media.asked, (std::vector<std::optional<platform::Luid>>{9, std::nullopt}));
  // The returned error carries only the last candidate's failure; the earlier ones appear only in
  // the log lines.
  EXPECT_EQ(failed.error().with_causes(),
            "nenhum encoder H.264 de hardware funcionou: tipo de entrada NV12: MF_E_INVALIDMEDIATYPE");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "encoder A não abriu: o encoder não aceitou a placa de vídeo: E_INVALIDARG",
                       "encoder B não abriu: tipo de entrada NV12: MF_E_INVALIDMEDIATYPE"}));
}

TEST(CreateH264Encoder, EnumerationOutcomesAndStageTexts) {
  Script s;
  {
    FakeEncoderMedia media;  // nothing anywhere
    media.make = [](auto) { return std::vector<std::unique_ptr<platform::IEncoderCandidate>>{}; };
    // A null log callback is accepted.
    auto failed = create_h264_encoder(media, device_with_luid(9), 64, 64, 30, 100, nullptr);
    EXPECT_EQ(failed.error().with_causes(), "esta placa de vídeo não tem encoder H.264 de hardware");
  }
  {
    // The LUID list comes back empty, so the fallback runs; its failure is returned as it stands.
    FakeEncoderMedia media;  // the second enumeration fails: its error, unchanged
    media.make = [](auto) { return std::vector<std::unique_ptr<platform::IEncoderCandidate>>{}; };
    media.errors[std::nullopt] = PlatformError{2, "MFTEnum2 falhou"};
    auto failed = create_h264_encoder(media, device_with_luid(9), 64, 64, 30, 100, nullptr);
    EXPECT_EQ(failed.error().with_causes(), "MFTEnum2 falhou");
  }
  struct Case {
    EncoderStage stage;
    std::string expected;
  };
  const Case cases[] = {
      {EncoderStage::Activate, "ActivateObject: X"},
      {EncoderStage::AsyncUnlock, "X"},
      {EncoderStage::DeviceManager, "X"},
      {EncoderStage::SetDeviceManager, "o encoder não aceitou a placa de vídeo: X"},
      {EncoderStage::OutputTypeBuild, "X"},
      {EncoderStage::SetOutputType, "tipo de saída H.264: X"},
      {EncoderStage::NoNv12Input, "o encoder não aceita NV12: X"},
      {EncoderStage::InputTypeBuild, "X"},
      {EncoderStage::SetInputType, "tipo de entrada NV12: X"},
      {EncoderStage::StreamInfo, "X"},
      {EncoderStage::EventGenerator, "X"},
      {EncoderStage::StartStreaming, "X"},
  };
  for (const auto& c : cases) {
    FakeEncoderMedia media;
    media.make = [&](auto) {
      std::vector<std::unique_ptr<platform::IEncoderCandidate>> out;
      auto cand = std::make_unique<FakeEncoderCandidate>(s, u"N");
      cand->open_error = platform::StagedError<EncoderStage>{c.stage, {1, "X"}};
      out.push_back(std::move(cand));
      return out;
    };
    auto failed = create_h264_encoder(media, device_with_luid(1), 64, 64, 30, 100, nullptr);
    ASSERT_FALSE(failed);
    // A stage that adds its own text yields two causes under the summary; a bare stage yields one.
    ASSERT_EQ(failed.error().causes.size(), c.expected.find(": ") == std::string::npos ? 1u : 2u);
    EXPECT_EQ(failed.error().with_causes(), "nenhum encoder H.264 de hardware funcionou: " + c.expected);
  }
  // A name that is not valid UTF-16 shows as empty.
  FakeEncoderMedia media;
  media.make = [&](auto) {
    std::vector<std::unique_ptr<platform::IEncoderCandidate>> out;
    // A lone high surrogate is not valid UTF-16, so the name converts to empty, but the candidate
    // still opens.
    out.push_back(std::make_unique<FakeEncoderCandidate>(s, std::u16string(1, char16_t(0xD800))));
    return out;
  };
  auto encoder = create_h264_encoder(media, device_with_luid(1), 64, 64, 30, 100, nullptr);
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->name, "");
}

// The Script lives beside the encoder it is shared with. Keeping both inside one heap object gives
// the transform's Script reference a fixed address.
struct Opened {
  Script s;
  H264Encoder encoder;
  FakeTransform* transform = nullptr;
  std::size_t values_at_creation = 0;
};

// Each call builds one candidate, named "Fake", which opens at 64x64 and 6000 kbps.
std::unique_ptr<Opened> open_fake(bool codec_api = true, std::uint32_t fps = 60) {
  auto o = std::make_unique<Opened>();
  FakeEncoderMedia media;
  media.make = [&](auto) {
    std::vector<std::unique_ptr<platform::IEncoderCandidate>> out;
    auto c = std::make_unique<FakeEncoderCandidate>(o->s, u"Fake");
    c->codec_api = codec_api;
    out.push_back(std::move(c));
    return out;
  };
  auto encoder = create_h264_encoder(media, device_with_luid(1), 64, 64, fps, 6000, nullptr);
  EXPECT_TRUE(encoder);
  o->encoder = std::move(*encoder);
  // Every transform these fakes hand out is a FakeTransform, so the cast holds.
  o->transform = static_cast<FakeTransform*>(o->encoder.transform.get());
  o->values_at_creation = o->s.codec_values.size();
  // Clearing after noting the count leaves only the values set by the test itself.
  o->s.codec_values.clear();
  return o;
}

TEST(FeedEncoder, StampsFedFramesAndCountsPendingInputs) {
  auto o = open_fake();
  test::FakeTexture nv12({64, 64}, platform::PixelFormat::NV12);
  // Each feed uses up one pending input, so the test grants six before feeding six.
  o->encoder.pending_inputs = 6;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(feed_encoder(o->encoder, nv12, kGrabbed + i * 16ms));
  // Times count frames rather than grab instants: frame 5 at 60 fps is 5*166666 = 833330, and
  // frame 0 starts at 0.
  EXPECT_EQ(o->s.inputs.back(), (std::pair<std::int64_t, std::int64_t>{833330, 166666}));  // frame_index 5
  EXPECT_EQ(o->s.inputs.front().first, 0);
  EXPECT_EQ(o->encoder.frame_index, 6u);
  EXPECT_EQ(o->encoder.pending_inputs, 0u);

  o->transform->input_error = PlatformError{7, "ProcessInput"};
  o->encoder.pending_inputs = 1;
  auto failed = feed_encoder(o->encoder, nv12, kGrabbed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "ProcessInput");
  // A failed input changes neither the frame count nor the pending inputs.
  EXPECT_EQ(o->encoder.frame_index, 6u);  // nothing counted
  EXPECT_EQ(o->encoder.pending_inputs, 1u);
}

TEST(DrainEncoder, HandlesEveryQueuedEvent) {
  auto o = open_fake();
  std::vector<EncodedVideoFrame> out;
  // An empty event queue ends the drain with success and no frames.
  ASSERT_TRUE(drain_encoder(o->encoder, out));  // nothing queued
  EXPECT_TRUE(out.empty());

  auto& t = *o->transform;
  // Two kNeedInput events add two pending inputs. Each of the five kHaveOutput events takes one
  // pass, and 999 takes none.
  t.events = {EncoderEvent{EncoderEvent::kNeedInput, {}},
              EncoderEvent{EncoderEvent::kHaveOutput, {}},
              EncoderEvent{999, {}},  // other events are ignored
              EncoderEvent{EncoderEvent::kHaveOutput, {}},
              EncoderEvent{EncoderEvent::kHaveOutput, {}},
              EncoderEvent{EncoderEvent::kHaveOutput, {}},
              EncoderEvent{EncoderEvent::kNeedInput, {}},
              EncoderEvent{EncoderEvent::kHaveOutput, {}}};
  // Only Sample passes produce frames. StreamChange renegotiates once, and NeedMoreInput and
  // NoSample add nothing.
  t.outputs = {OutputPass{OutputPass::Kind::Sample, {0, 0, 0, 1, 0x65}},
               OutputPass{OutputPass::Kind::StreamChange, {}},
               OutputPass{OutputPass::Kind::NeedMoreInput, {}}, OutputPass{OutputPass::Kind::NoSample, {}},
               OutputPass{OutputPass::Kind::Sample, {0, 0, 1, 0x41}}};
  ASSERT_TRUE(drain_encoder(o->encoder, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65}));
  EXPECT_EQ(out[1].bytes, (std::vector<std::uint8_t>{0, 0, 1, 0x41}));
  EXPECT_EQ(o->encoder.pending_inputs, 2u);
  EXPECT_EQ(o->s.renegotiations, 1);
  // The program supplies 1 MiB buffers (the stream asked for less).
  EXPECT_EQ(o->s.output_buffers.front(), std::optional<std::uint32_t>(1048576));
}

TEST(DrainEncoder, FailuresAndErrorEventsEndTheDrain) {
  struct Case {
    std::optional<EncoderEvent> event;
    std::optional<OutputPass> output;
    std::string expected;
  };
  // Each case fails on its first event, so the trailing kNeedInput is never handled and
  // pending_inputs stays 0. An event carrying a failed status fails even when its kind is
  // kNeedInput.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "GetEvent"},
      {EncoderEvent{EncoderEvent::kHaveOutput, {}}, std::nullopt, "ProcessOutput"},
      {EncoderEvent{EncoderEvent::kError, PlatformError{5, "hardware removido"}}, std::nullopt,
       "o encoder falhou: hardware removido"},
      {EncoderEvent{EncoderEvent::kNeedInput, PlatformError{6, "status"}}, std::nullopt,
       "o encoder falhou: status"},
      {EncoderEvent{EncoderEvent::kError, test::hresult_failure(0x887A0005, "removido")}, std::nullopt,
       "a placa de vídeo foi removida ou reiniciada (driver): removido"},
  };
  for (const auto& c : cases) {
    auto o = open_fake();
    o->transform->events = {c.event, EncoderEvent{EncoderEvent::kNeedInput, {}}};
    o->transform->outputs = {c.output};
    std::vector<EncodedVideoFrame> out;
    auto failed = drain_encoder(o->encoder, out);
    ASSERT_FALSE(failed) << c.expected;
    EXPECT_EQ(failed.error().with_causes(), c.expected);
    EXPECT_EQ(o->encoder.pending_inputs, 0u);
  }
}

TEST(CreateH264Encoder, SetsTheStaticValuesBeforeTheMediaTypesAndShutsEveryTransformDown) {
  Script s;
  FakeEncoderMedia media;
  media.make = [&](auto) {
    std::vector<std::unique_ptr<platform::IEncoderCandidate>> out;
    auto refused = std::make_unique<FakeEncoderCandidate>(s, u"Refused");
    refused->open_error = platform::StagedError<EncoderStage>{EncoderStage::SetDeviceManager, {1, "X"}};
    auto no_nv12 = std::make_unique<FakeEncoderCandidate>(s, u"No NV12");
    no_nv12->open_error = platform::StagedError<EncoderStage>{EncoderStage::NoNv12Input, {1, "X"}};
    out.push_back(std::move(refused));
    out.push_back(std::move(no_nv12));
    out.push_back(std::make_unique<FakeEncoderCandidate>(s, u"Opens"));
    return out;
  };
  {
    auto encoder = create_h264_encoder(media, device_with_luid(1), 64, 64, 30, 1000, nullptr);
    ASSERT_TRUE(encoder);
  }
  // Refused fails at its device and is shut down at once. No NV12 gets its five values and then
  // fails its media types. Opens goes on through start, and its shutdown comes when the block
  // above drops the encoder.
  const std::vector<std::string> values(5, "codec value");
  std::vector<std::string> expected = {"activate", "device", "shutdown", "activate", "device"};
  expected.insert(expected.end(), values.begin(), values.end());
  for (auto step : {"media types", "shutdown", "activate", "device"}) expected.push_back(step);
  expected.insert(expected.end(), values.begin(), values.end());
  for (auto step : {"media types", "start", "shutdown"}) expected.push_back(step);  // the last, dropped
  EXPECT_EQ(s.steps, expected);
}

TEST(DrainEncoder, AKeyframeWithoutParameterSetsGetsThoseOfTheOutputType) {
  // The output type's header holds an SPS (0x67, type 7) and a PPS (0x68, type 8). A NAL's type is
  // its first byte & 0x1F.
  const std::vector<std::uint8_t> header = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
  struct Case {
    const char* name;
    Bytes produced;
    Bytes type_header;
    Bytes sent;
  };
  // 0x65 is type 5, an IDR picture; 0x41 is type 1, an inter picture.
  const Bytes idr = {0, 0, 0, 1, 0x65, 0x88};
  const Bytes with_sets = {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 0x88};
  const Bytes only_sps = {0, 0, 1, 0x67, 1, 0, 0, 1, 0x65, 0x88};
  const Bytes inter = {0, 0, 0, 1, 0x41, 0x9A};
  auto prefixed = [&](const Bytes& frame) {
    Bytes out = header;
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
  };
  // An access unit delimiter (type 9) stays first in its access unit: the sets go after it.
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  const Bytes short_aud = {0, 0, 1, 0x09, 0x10};
  auto after = [](Bytes first, const Bytes& middle, const Bytes& rest) {
    first.insert(first.end(), middle.begin(), middle.end());
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  // The sets are added only to an IDR picture that lacks one or both of them, and only when the
  // type has a header. Either start code length is recognised.
  const Case cases[] = {
      {"IDR alone", idr, header, prefixed(idr)},
      {"IDR with SPS only", only_sps, header, prefixed(only_sps)},
      {"IDR with both sets", with_sets, header, with_sets},
      {"inter picture", inter, header, inter},
      {"type without a header", idr, {}, idr},
      {"IDR after a delimiter", after(aud, {}, idr), header, after(aud, header, idr)},
      {"IDR after a delimiter, three-byte start codes", after(short_aud, {}, only_sps), header,
       after(short_aud, header, only_sps)},
      {"IDR with both sets after a delimiter", after(aud, {}, with_sets), header, after(aud, {}, with_sets)},
      {"inter picture after a delimiter", after(aud, {}, inter), header, after(aud, {}, inter)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = open_fake();
    o->transform->header = c.type_header;
    o->transform->events = {EncoderEvent{EncoderEvent::kHaveOutput, {}}};
    o->transform->outputs = {OutputPass{OutputPass::Kind::Sample, c.produced}};
    std::vector<EncodedVideoFrame> out;
    ASSERT_TRUE(drain_encoder(o->encoder, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, c.sent);
  }
}

TEST(DrainEncoder, EachOutputCarriesTheCaptureInstantOfItsInput) {
  // An encoder gives an output the sample time of its input; one it dropped never comes out, and
  // an output without a time is the oldest input still held.
  auto o = open_fake();
  test::FakeTexture nv12({64, 64}, platform::PixelFormat::NV12);
  o->encoder.pending_inputs = 4;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(feed_encoder(o->encoder, nv12, kGrabbed + i * 16ms));
  // Input 1's sample time, 166666 at 60 fps; the third output uses input 3's.
  const std::int64_t frame = o->s.inputs[1].first;  // 100 ns
  auto sample = [](std::optional<std::int64_t> time) {
    OutputPass pass{OutputPass::Kind::Sample, {0, 0, 1, 0x41}};
    pass.time = time;
    return pass;
  };
  o->transform->events =
      std::deque<std::optional<EncoderEvent>>(3, EncoderEvent{EncoderEvent::kHaveOutput, {}});
  // Matching input 1 drops input 0 as never coming out. The timeless output is then matched to
  // input 2, the oldest still held, at +32 ms.
  o->transform->outputs = {sample(frame), sample(std::nullopt), sample(3 * frame)};
  std::vector<EncodedVideoFrame> out;
  ASSERT_TRUE(drain_encoder(o->encoder, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].captured, kGrabbed + 16ms);
  EXPECT_EQ(out[1].captured, kGrabbed + 32ms);
  EXPECT_EQ(out[2].captured, kGrabbed + 48ms);
}

TEST(FeedEncoder, ALostDeviceSaysSoAndTheTextureCountsAsReleased) {
  auto o = open_fake();
  test::FakeTexture nv12({64, 64}, platform::PixelFormat::NV12);
  o->encoder.pending_inputs = 1;
  // The fake returns this error before calling `released`, so the count of 1 below comes from
  // feed_encoder itself.
  o->transform->input_error = test::hresult_failure(0x887A0007, "reiniciada");
  int released = 0;
  auto failed = feed_encoder(o->encoder, nv12, kGrabbed, [&] { ++released; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().with_causes(), "a placa de vídeo foi removida ou reiniciada (driver): reiniciada");
  EXPECT_EQ(released, 1);
}

TEST(EncoderControls, BitrateAndKeyframeGoThroughTheCodecInterfaceWhenThereIsOne) {
  auto o = open_fake(true, 60);
  // 2500 kbps becomes 2500000: the name "Fake" gets no frame-rate scaling.
  set_encoder_bitrate(o->encoder, 2500);
  force_encoder_keyframe(o->encoder);
  EXPECT_EQ(o->s.codec_values,
            (std::vector<std::pair<CodecProperty, std::uint32_t>>{{CodecProperty::MeanBitRate, 2500000},
                                                                  {CodecProperty::ForceKeyFrame, 1}}));
  // Without the codec interface, no value is set at creation, and the two controls change nothing.
  auto without = open_fake(false);
  EXPECT_EQ(without->values_at_creation, 0u);  // none set at creation either
  set_encoder_bitrate(without->encoder, 2500);
  force_encoder_keyframe(without->encoder);
  EXPECT_TRUE(without->s.codec_values.empty());
}

}  // namespace
}  // namespace cvx::media
