// Texts that come from outside (window titles, GPU names) drawn by the real options panel in a
// headless GUI context: what reaches the screen is read back glyph by glyph from the draw data,
// and clicks are made with the toolkit's own mouse input.

#include <gtest/gtest.h>

#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "gui/draw.h"

namespace cvx::gui {
namespace {

struct Glyph {
  char32_t c;
  ImVec2 at;  // top-left corner on screen
};

class HeadlessGui {
 public:
  HeadlessGui() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(900, 700);
    io.DeltaTime = 1.f / 60.f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (const ImFontGlyph& g : io.Fonts->Fonts[0]->Glyphs) glyphs_[{g.U0, g.V0}] = g;
  }

  ~HeadlessGui() { ImGui::DestroyContext(context_); }

  // `draw` in a full-screen window; returns every glyph of the second frame, in drawing order (the
  // first lays out what appeared: tables and popups measure themselves then).
  template <class Draw>
  std::vector<Glyph> frame(Draw&& draw) {
    one_frame(draw);
    return one_frame(draw);
  }

  template <class Draw>
  std::vector<Glyph> one_frame(Draw&& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::Render();
    return read_glyphs(*ImGui::GetDrawData());
  }

  // Presses and releases the left button over `at`, over two frames of `draw`.
  template <class Draw>
  void click(ImVec2 at, Draw&& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(at.x + 2, at.y + 4);
    frame(draw);  // hover
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
  }

 private:
  std::vector<Glyph> read_glyphs(const ImDrawData& data) const {
    std::vector<Glyph> out;
    for (int l = 0; l < data.CmdListsCount; ++l) {
      const auto& vertices = data.CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 2 < vertices.Size; ++i) {
        const auto it = glyphs_.find({vertices[i].uv.x, vertices[i].uv.y});
        if (it == glyphs_.end()) continue;
        const ImVec2 opposite = vertices[i + 2].uv;
        if (opposite.x != it->second.U1 || opposite.y != it->second.V1) continue;
        out.push_back({static_cast<char32_t>(it->second.Codepoint), vertices[i].pos});
      }
    }
    return out;
  }

  ImGuiContext* context_ = nullptr;
  std::map<std::pair<float, float>, ImFontGlyph> glyphs_;
};

// Where each drawing of `text` starts (the toolkit draws no quad for a space).
std::vector<ImVec2> places(const std::vector<Glyph>& glyphs, std::string text) {
  std::erase(text, ' ');
  std::vector<ImVec2> out;
  for (std::size_t i = 0; i + text.size() <= glyphs.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < text.size() && match; ++k)
      match = glyphs[i + k].c == static_cast<unsigned char>(text[k]);
    if (match) out.push_back(glyphs[i].at);
  }
  return out;
}

TEST(OutsideTexts, TitlesWithTheToolkitsIdMarksShowWholeAndStaySeparateItems) {
  for (const char* title : {"plain", "## notas", "jogo ### 2"}) {
    SCOPED_TRACE(title);
    test::FakeHost host;
    HostApp app = host.app();
    app.sources = {test::window(10, title), test::window(11, title)};
    app.selected_source = 0;
    HeadlessGui gui;
    auto draw = [&] { (void)draw_options(app, std::nullopt); };

    auto shown = places(gui.frame(draw), title);
    ASSERT_EQ(shown.size(), 1u) << "the closed box shows the selected title whole";
    gui.click(shown[0], draw);
    shown = places(gui.frame(draw), title);
    ASSERT_EQ(shown.size(), 3u) << "the open list shows both titles whole";
    gui.click(shown[2], draw);
    EXPECT_EQ(app.selected_source, 1u) << "the second of two equal titles is its own item";
  }
}

TEST(OutsideTexts, GpuNamesShowWhole) {
  test::FakeHost host;
  HostApp app = host.app();
  app.sources = {test::monitor(0, "Tela 1")};
  app.gpus = {{"Placa ## A", false}, {"Placa ## A", true}};
  app.settings.gpu = "Placa ## A";
  HeadlessGui gui;
  auto draw = [&] { (void)draw_options(app, std::nullopt); };
  // "Opções avançadas" starts closed: open it with a click on its title.
  auto header = places(gui.frame(draw), "avan");
  ASSERT_EQ(header.size(), 1u);
  gui.click(header[0], draw);
  auto shown = places(gui.frame(draw), "Placa ## A");
  ASSERT_EQ(shown.size(), 1u) << "the closed box shows the chosen GPU whole";
  gui.click(shown[0], draw);
  shown = places(gui.frame(draw), "Placa ## A");
  EXPECT_EQ(shown.size(), 3u) << "the open list shows both names whole";
}

}  // namespace
}  // namespace cvx::gui
