#pragma once

// Every failure the game stand-in (tools/fake-game) can act out, with the text the hook host must
// give for it; run against the system's own processes and named objects on each system.

#include <string>
#include <vector>

namespace cvx::test {

struct GameHookFailureCase {
  std::vector<std::string> flags;  // the game stand-in's
  const char* env_name;            // for the helper stand-ins, or null
  const char* env_value;
  std::string text;
  bool stop_expected;  // the hook had loaded, so it is told to stop
};

inline const std::vector<GameHookFailureCase> kGameHookFailureCases = {
    {{"--never-load"}, nullptr, nullptr, "o hook não carregou no jogo em 5 s", false},
    {{"--version-major", "2"}, nullptr, nullptr, "versão do hook 2.8 mais nova que a do app", true},
    {{"--capture-type", "0"},
     nullptr,
     nullptr,
     "o jogo está em outra placa de vídeo (o hook caiu para memória comum)",
     true},
    {{"--no-texture-mapping"}, nullptr, nullptr, "o hook não publicou a textura", true},
    {{"--never-ready"}, nullptr, nullptr, "o jogo não entregou quadro em 5 s (está minimizado?)", true},
    {{}, "FAKE_INJECT_EXIT", "5", "a injeção falhou (código 5)", false},
    {{}, "FAKE_OFFSETS_TEXT", "[d3d8]\npresent=0x10\n", "o get-graphics-offsets não achou o DirectX", false},
};

}  // namespace cvx::test
