// Hosts that call back into the plug-in from inside its callbacks: one that
// reads the whole state whenever the plug-in updates the display or
// automates must end every program change and bank load exactly where a
// plain host does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vst2.h"
#include "plugin/Parameters.h"
#include "tests/plugin/PluginFixture.h"

namespace tessaro::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a host can see of the plug-in after a step.
struct Seen {
  std::intptr_t answer = 0;
  std::int32_t program = 0;
  std::string programName;
  Bytes programChunk, bankChunk;
  std::vector<float> values;
  bool operator==(const Seen&) const = default;
};

Seen Look(host::Plugin& p, std::intptr_t answer = 0) {
  Seen s;
  s.answer = answer;
  s.program = p.Program();
  s.programName = p.ProgramName();
  s.programChunk = p.GetChunk(true);
  s.bankChunk = p.GetChunk(false);
  for (int i = 0; i < kNumParams; ++i) s.values.push_back(p.GetParameter(i));
  return s;
}

// Reads program and bank chunks and every parameter from inside the
// display-update and automation callbacks.
struct ReadingHost {
  explicit ReadingHost(host::Plugin& p) : plugin(p) {
    plugin.onCallback = [this](const host::HostCall& call) {
      if (inside || (call.opcode != vst2::audioMasterUpdateDisplay && call.opcode != vst2::audioMasterAutomate)) return;
      inside = true;
      ++(call.opcode == vst2::audioMasterUpdateDisplay ? displayReads : automateReads);
      ASSERT_FALSE(plugin.GetChunk(true).empty());
      ASSERT_FALSE(plugin.GetChunk(false).empty());
      for (int i = 0; i < kNumParams; ++i) plugin.GetParameter(i);
      inside = false;
    };
  }
  ~ReadingHost() { plugin.onCallback = nullptr; }
  host::Plugin& plugin;
  bool inside = false;
  int displayReads = 0;
  int automateReads = 0;
};

// The same steps for any host: distinct programs, then every program change
// with learning switched on before it (its trim move is automated), then
// bank and program chunk loads.
std::vector<Seen> Session(host::Plugin& p, const Bytes& bank, const Bytes& program) {
  std::vector<Seen> seen;
  for (int k = 15; k < 20; ++k) {
    p.SetProgram(k);
    p.SetParameter(kInputTrim, 0.1f * static_cast<float>(k - 14));
    p.SetParameter(kOversampleMode, 0.25f * static_cast<float>(k - 15));
    p.SetProgramName("mine " + std::to_string(k));
    seen.push_back(Look(p));
  }
  for (int k = 0; k < p.NumPrograms(); ++k) {
    p.SetParameter(kAutoLearnTrim, 1.0f);
    p.SetProgram(k);
    seen.push_back(Look(p));
  }
  seen.push_back(Look(p, p.SetChunk(bank, false)));
  p.SetProgram(17);
  seen.push_back(Look(p));
  seen.push_back(Look(p, p.SetChunk(program, true)));
  return seen;
}

TEST(ReentrantHost, ReadingTheStateFromCallbacksChangesNothing) {
  // A bank and a program of another instance to load.
  auto source = LoadPlugin();
  ASSERT_TRUE(source);
  source->Start();
  for (int k = 0; k < 20; k += 3) {
    source->SetProgram(k);
    source->SetParameter(kAmount, 0.03f * static_cast<float>(k));
    source->SetProgramName("bank " + std::to_string(k));
  }
  const Bytes bank = source->GetChunk(false);
  source->SetParameter(kLimiter, 1.0f);
  const Bytes program = source->GetChunk(true);

  auto plain = LoadPlugin();
  auto reading = LoadPlugin();
  ASSERT_TRUE(plain && reading);
  plain->Start();
  reading->Start();
  const ReadingHost host(*reading);
  const std::vector<Seen> expected = Session(*plain, bank, program);
  const std::vector<Seen> got = Session(*reading, bank, program);

  // The callbacks happened, so the reads above really ran inside them.
  EXPECT_GE(host.displayReads, 20);
  EXPECT_GE(host.automateReads, 20);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].answer, expected[i].answer) << "step " << i;
    EXPECT_EQ(got[i].program, expected[i].program) << "step " << i;
    EXPECT_EQ(got[i].programName, expected[i].programName) << "step " << i;
    EXPECT_EQ(got[i].values, expected[i].values) << "step " << i;
    EXPECT_TRUE(got[i].programChunk == expected[i].programChunk) << "program chunk differs at step " << i;
    EXPECT_TRUE(got[i].bankChunk == expected[i].bankChunk) << "bank chunk differs at step " << i;
  }
  // The bank load answered 1 and brought the names with it.
  EXPECT_EQ(got[25].answer, 1);
  std::string name;
  ASSERT_TRUE(reading->ProgramNameIndexed(3, &name));
  EXPECT_EQ(name, "bank 3");
}

TEST(ReentrantHost, ProgramChangeIsCurrentBeforeTheHostHearsOfIt) {
  auto p = LoadPlugin();
  ASSERT_TRUE(p);
  p->Start();
  std::vector<std::int32_t> programsSeen;
  p->onCallback = [&](const host::HostCall& call) {
    if (call.opcode == vst2::audioMasterUpdateDisplay) programsSeen.push_back(p->Program());
  };
  for (int k : {4, 9, 0}) {
    programsSeen.clear();
    p->SetProgram(k);
    ASSERT_FALSE(programsSeen.empty()) << k;
    for (std::int32_t seen : programsSeen) EXPECT_EQ(seen, k);
  }
  p->onCallback = nullptr;
}

// Every display text a host shows reads back, as typed-in text, to the value
// it shows: the ends of every range exactly, and every value in between to
// the same text.
TEST(ParameterTexts, EveryDisplayTextReadsBackToItsValue) {
  auto p = LoadPlugin();
  ASSERT_TRUE(p);
  p->Start();
  const float spread[] = {0.0f,  0.0001f, 0.001f,   0.05f,   0.1f,    0.25f, 1.0f / 3.0f,
                         0.5f,  0.61f,   0.75f,    0.9f,    0.999f,  0.99892f, 0.9999f, 1.0f};
  for (int i = 0; i < kNumHostParams; ++i) {
    for (float n : spread) {
      p->SetParameter(i, n);
      const float shown = p->GetParameter(i);
      const std::string text = p->ParamDisplay(i);
      // Away from it first, so the read-back cannot pass by leaving it.
      p->SetParameter(i, n < 0.5f ? 1.0f : 0.0f);
      ASSERT_TRUE(p->String2Parameter(i, text)) << p->ParamName(i) << " \"" << text << "\"";
      EXPECT_EQ(p->ParamDisplay(i), text) << p->ParamName(i) << " at " << n;
      if (shown == 0.0f || shown == 1.0f) {
        EXPECT_EQ(p->GetParameter(i), shown) << p->ParamName(i) << " \"" << text << "\"";
      }
      // Next to an end, the text is of a value next to it, not a step away.
      if (n < 0.001f || n > 0.998f) {
        EXPECT_NEAR(p->GetParameter(i), shown, 0.005) << p->ParamName(i) << " at " << n << " \"" << text << "\"";
      }
    }
  }
  p->SetParameter(kDbScale, 1.0f);
  EXPECT_EQ(p->ParamDisplay(kDbScale), "-0.5");
  p->SetParameter(kDbScale, 0.0f);
  EXPECT_EQ(p->ParamDisplay(kDbScale), "-100");
}

}  // namespace
}  // namespace tessaro::testing
