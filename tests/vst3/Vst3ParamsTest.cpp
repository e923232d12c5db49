// The VST3 module and its parameters as a VST3 host sees them: the library
// exports only the module's three entry points; the factory describes one
// audio module, a single component; the VST build's eighteen parameters
// with their names, steps and texts, plus the bypass as the host's bypass
// parameter; texts parse back to their values; the factory programs as the
// root unit's program list, selected by its program-change parameter.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/vst3/Vst3Fixture.h"

namespace tessaro::testing {
namespace {

// Copies UTF-16 code units into a string, keeping only the low byte of each, and stops at the
// first zero or after `capacity` units. An unterminated 128-unit title therefore yields 128
// characters. The comparisons below only hold for ASCII text.
std::string Narrow(const int16_t* text, std::size_t capacity) {
  std::string s;
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) s.push_back(static_cast<char>(text[i]));
  return s;
}

// The library must sit at the bundle's Linux x86_64 path. Its dynamic symbol table must then hold
// exactly the three module entry points.
TEST(Vst3Module, IsABundleWhoseLibraryExportsOnlyTheModuleEntryPoints) {
  EXPECT_EQ(std::filesystem::path(TESSARO_VST3_LIBRARY),
            std::filesystem::path(TESSARO_VST3_BUNDLE) / "Contents" / "x86_64-linux" / "Tessaro_v2.so");
  // `nm -D --defined-only` prints address, type and name for each defined dynamic symbol, and awk
  // keeps the third field. A line without one comes through as an empty line, which is dropped
  // below.
  const std::string command =
      std::string("nm -D --defined-only '") + TESSARO_VST3_LIBRARY + "' | awk '{print $3}'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) symbols.push_back(s);
  }
  pclose(pipe);
  // Sorting makes nm's output order irrelevant. Exact equality means any extra exported symbol
  // fails the test.
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

TEST(Vst3Module, TheFactoryDescribesOneAudioModuleThatIsItsOwnController) {
  auto p = LoadVst3();
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->ClassInfo().name, "Tessaro_v2");
  EXPECT_TRUE(p->SingleComponent()) << "the component answers for the edit controller";
  // `RTLD_NOLOAD` only returns a handle if the library is already loaded, here by `LoadVst3`. So
  // this reaches the same module. The `dlclose` just drops the count this `dlopen` added, and `p`
  // keeps the library loaded.
  void* library = dlopen(TESSARO_VST3_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto factoryOf = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(library, "GetPluginFactory"));
  // The pointer `GetPluginFactory` returns carries a reference, which is given back with the unref
  // further down.
  v3_plugin_factory** factory = factoryOf();
  dlclose(library);
  ASSERT_NE(factory, nullptr);
  v3_factory_info info{};
  ASSERT_EQ(v3_cpp_obj(factory)->get_factory_info(factory, &info), V3_OK);
  EXPECT_STREQ(info.vendor, "Kest-Audio");
  ASSERT_EQ(v3_cpp_obj(factory)->num_classes(factory), 1);
  // The second and third factory interfaces give the subcategories.
  v3_plugin_factory_2** factory2 = nullptr;
  // The query adds a reference to `factory2`, released once the class info is read.
  ASSERT_EQ(v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &factory2), V3_OK);
  v3_class_info_2 info2{};
  ASSERT_EQ(v3_cpp_obj(factory2)->get_class_info_2(factory2, 0, &info2), V3_OK);
  EXPECT_STREQ(info2.category, "Audio Module Class");
  // `rfind` from position 0 tests for a prefix, so "Fx" or "Fx|Dynamics" passes and "Dynamics|Fx"
  // fails.
  EXPECT_EQ(std::string(info2.sub_categories).rfind("Fx", 0), 0u) << info2.sub_categories;
  // Index 1 is out of range, since the factory has exactly one class.
  EXPECT_EQ(v3_cpp_obj(factory2)->get_class_info_2(factory2, 1, &info2), V3_INVALID_ARG);
  v3_cpp_obj_unref(factory2);
  v3_cpp_obj_unref(factory);
  // Stereo in and out, 32- and 64-bit; nothing else.
  v3_component** c = p->Component();
  // For input and then output: one main stereo audio bus, no event bus, and no second audio bus.
  for (const int32_t direction : {V3_INPUT, V3_OUTPUT}) {
    ASSERT_EQ(v3_cpp_obj(c)->get_bus_count(c, V3_AUDIO, direction), 1);
    EXPECT_EQ(v3_cpp_obj(c)->get_bus_count(c, V3_EVENT, direction), 0);
    v3_bus_info bus{};
    ASSERT_EQ(v3_cpp_obj(c)->get_bus_info(c, V3_AUDIO, direction, 0, &bus), V3_OK);
    EXPECT_EQ(bus.channel_count, 2);
    EXPECT_EQ(bus.bus_type, V3_MAIN);
    EXPECT_NE(v3_cpp_obj(c)->get_bus_info(c, V3_AUDIO, direction, 1, &bus), V3_OK);
  }
  v3_audio_processor** a = p->Processor();
  EXPECT_EQ(v3_cpp_obj(a)->can_process_sample_size(a, V3_SAMPLE_32), V3_OK);
  EXPECT_EQ(v3_cpp_obj(a)->can_process_sample_size(a, V3_SAMPLE_64), V3_OK);
  // Mono on both sides is refused with `V3_FALSE`, while stereo on both sides is accepted.
  v3_speaker_arrangement mono = V3_SPEAKER_M, stereo = V3_SPEAKER_L | V3_SPEAKER_R;
  EXPECT_EQ(v3_cpp_obj(a)->set_bus_arrangements(a, &mono, 1, &mono, 1), V3_FALSE);
  EXPECT_EQ(v3_cpp_obj(a)->set_bus_arrangements(a, &stereo, 1, &stereo, 1), V3_OK);
}

TEST(Vst3Params, AreTheVstParametersWithTheBypassAsTheHostsBypass) {
  UseFloatDither(false);
  auto p = LoadVst3();
  ASSERT_TRUE(p);
  VstRig vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  // Twenty host parameters: the VST build's eighteen, then the bypass, then the program change.
  ASSERT_EQ(p->ParamCount(), kHostParams + 2) << "and the bypass and the program change";
  ASSERT_EQ(vst.Plugin().NumParams(), kHostParams);
  // Continuous parameters: range (through the plain conversions) and default.
  struct Range {
    v3_param_id id;
    double min, max, def;
  };
  // The continuous parameters with their plain minimum, maximum and default. Ids 7 and 8 have no
  // name in `ParamId`.
  const Range ranges[] = {{kInputTrim, -12, 24, 0},
                          {kAmount, 0, 36, 0},
                          {kMarginLevel, -1.5, 0, -0.5},
                          {7, 0.5, 120, 30},
                          {8, -100, -0.5, -24},
                          {kLimitCharacter, 0, 100, 50},
                          {kTransientCharacter, 0, 100, 50}};
  // Each VST index must be a VST3 parameter with the same id, title and automation flag. It must
  // not be the bypass, must belong to the root unit, and must start at its default.
  for (std::int32_t i = 0; i < kHostParams; ++i) {
    SCOPED_TRACE(i);
    const auto info = p->ParamInfo(i);
    ASSERT_TRUE(info);
    const auto id = static_cast<v3_param_id>(i);
    EXPECT_EQ(info->param_id, id);
    EXPECT_EQ(Narrow(info->title, 128), vst.Plugin().ParamName(i));
    EXPECT_EQ((info->flags & V3_PARAM_CAN_AUTOMATE) != 0, vst.Plugin().CanBeAutomated(i));
    EXPECT_FALSE(info->flags & V3_PARAM_IS_BYPASS);
    EXPECT_EQ(info->unit_id, 0);
    EXPECT_EQ(p->Normalised(id), info->default_normalised_value);
    const auto* range = std::find_if(std::begin(ranges), std::end(ranges),
                                     [i](const Range& r) { return r.id == static_cast<v3_param_id>(i); });
    if (range != std::end(ranges)) {
      EXPECT_EQ(info->step_count, 0);
      // The ends of the normalised range must map to the plain range's ends, and the default
      // position back to the plain default.
      EXPECT_NEAR(p->ToPlain(id, 0.0), range->min, 1e-12);
      EXPECT_NEAR(p->ToPlain(id, 1.0), range->max, 1e-12);
      EXPECT_NEAR(p->ToPlain(id, info->default_normalised_value), range->def, 1e-9);
    } else {
      // Switches and choices: whole numbers from zero, one step each.
      EXPECT_GE(info->step_count, 1);
      // A stepped parameter spans plain 0 to `step_count`, so a `step_count` of 3 offers the four
      // values 0 to 3.
      EXPECT_EQ(p->ToPlain(id, 0.0), 0.0);
      EXPECT_EQ(p->ToPlain(id, 1.0), static_cast<double>(info->step_count));
    }
  }
  // Index 18 is the bypass (id 18, a switch that starts off). Index 19 is the program change,
  // which is not automatable. Indices 20 and -1 exist on neither side.
  const auto bypass = p->ParamInfo(kHostParams);
  ASSERT_TRUE(bypass);
  EXPECT_EQ(bypass->param_id, kBypassId);
  EXPECT_TRUE(bypass->flags & V3_PARAM_IS_BYPASS);
  EXPECT_TRUE(bypass->flags & V3_PARAM_CAN_AUTOMATE);
  EXPECT_EQ(bypass->step_count, 1);
  EXPECT_EQ(bypass->default_normalised_value, 0.0);
  const auto program = p->ParamInfo(kHostParams + 1);
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->flags & V3_PARAM_PROGRAM_CHANGE);
  EXPECT_FALSE(program->flags & V3_PARAM_CAN_AUTOMATE);
  EXPECT_EQ(program->step_count, 19) << "twenty programs";
  EXPECT_FALSE(p->ParamInfo(kHostParams + 2));
  EXPECT_FALSE(p->ParamInfo(-1));
}

// Each value's text is the VST build's display with its unit, and reads
// back to the value; values off the steps or the range land on them.
TEST(Vst3Params, TextsMatchTheVstBuildAndParseBack) {
  UseFloatDither(false);
  auto p = LoadVst3();
  ASSERT_TRUE(p);
  VstRig vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  struct Case {
    v3_param_id id;
    double value;   // plain, as a host's position for it
    double stored;  // what the plug-in holds
  };
  // Stepped values off a step land on the nearest one: Oversample Mode 3.4 becomes 3, Oversample
  // Rate 2.6 becomes 3. The bypass entries are normalised positions: 0.7 becomes on and 0.2
  // becomes off.
  const Case cases[] = {
      {kInputTrim, 3.3, 3.3},  {kAmount, 12.34, 12.34},     {kMarginLevel, -0.25, -0.25},
      {3, 2.0, 2.0},           {kOversampleMode, 3.4, 3.0}, {kOversampleRate, 2.6, 3.0},
      {kIspProtect, 1.0, 1.0}, {kLimiter, 8.0, 8.0},        {kLimitCharacter, 99.9, 99.9},
      {kBypassId, 0.7, 1.0},   {kBypassId, 0.2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.value);
    // The bypass value is used as a normalised position directly, without going through the plain
    // conversion.
    const double n = c.id == kBypassId ? c.value : p->ToNormalised(c.id, c.value);
    ASSERT_TRUE(p->SetNormalised(c.id, n));
    EXPECT_NEAR(p->ToPlain(c.id, p->Normalised(c.id)), c.stored, 1e-9);
    const auto text = p->ValueText(c.id, p->Normalised(c.id));
    ASSERT_TRUE(text);
    // Only the eighteen shared parameters have a VST counterpart to compare texts with.
    if (c.id < kHostParams) {
      // The VST build is set to the same position first, so its display shows the value being
      // compared.
      vst.Set(c.id, p->Normalised(c.id), *p);
      const auto index = static_cast<std::int32_t>(c.id);
      const std::string label = vst.Plugin().ParamLabel(index);
      // The expected text is the VST display, followed by a space and the label only when the
      // label is not empty.
      EXPECT_EQ(*text, vst.Plugin().ParamDisplay(index) + (label.empty() ? "" : " " + label));
    }
    const auto back = p->TextToNormalised(c.id, *text);
    ASSERT_TRUE(back) << *text;
    // A text carries only its displayed digits, so it parses back near the stored value rather
    // than exactly on it.
    EXPECT_NEAR(p->ToPlain(c.id, *back), c.stored, 0.006) << *text;
  }
  // Texts that name no value, and values that are none.
  EXPECT_FALSE(p->TextToNormalised(kOversampleRate, "3X"));
  // Non-numeric text, infinity and empty text are refused, as are a NaN value and the unknown id
  // 99, whether turned into text or set.
  EXPECT_FALSE(p->TextToNormalised(kAmount, "loud"));
  EXPECT_FALSE(p->TextToNormalised(kAmount, "inf"));
  EXPECT_FALSE(p->TextToNormalised(kAmount, ""));
  EXPECT_FALSE(p->ValueText(kAmount, std::nan("")));
  EXPECT_FALSE(p->ValueText(99, 0.5));
  EXPECT_FALSE(p->SetNormalised(kAmount, std::nan("")));
  EXPECT_FALSE(p->SetNormalised(99, 0.5));
}

// The factory programs are the root unit's program list, named as the VST
// build names them.
TEST(Vst3Params, TheFactoryProgramsAreTheRootUnitsProgramList) {
  UseFloatDither(false);
  auto p = LoadVst3();
  ASSERT_TRUE(p);
  VstRig vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  v3_unit_information** units = nullptr;
  // The unit interface is queried on the controller, and this reference is released after the
  // program names are checked.
  ASSERT_EQ(v3_cpp_obj_query_interface(p->Controller(), v3_unit_information_iid, &units), V3_OK);
  ASSERT_NE(units, nullptr);
  v3_unit_information* u = v3_cpp_obj(units);
  // A single unit, id 0, with parent -1 as the root. It has one program list, whose id is the
  // unit's `program_list_id`.
  ASSERT_EQ(u->get_unit_count(units), 1);
  v3_unit_info unit{};
  ASSERT_EQ(u->get_unit_info(units, 0, &unit), V3_OK);
  EXPECT_EQ(unit.id, 0);
  EXPECT_EQ(unit.parent_unit_id, -1);
  ASSERT_EQ(u->get_program_list_count(units), 1);
  v3_program_list_info list{};
  ASSERT_EQ(u->get_program_list_info(units, 0, &list), V3_OK);
  EXPECT_EQ(list.id, unit.program_list_id);
  // The list holds the VST build's programs, twenty of them. Each name, narrowed, must equal the
  // VST name at the same index.
  ASSERT_EQ(list.programCount, vst.Plugin().NumPrograms());
  EXPECT_EQ(list.programCount, 20);
  for (std::int32_t i = 0; i < list.programCount; ++i) {
    v3_str_128 name{};
    ASSERT_EQ(u->get_program_name(units, list.id, i, name), V3_OK);
    std::string expected;
    ASSERT_TRUE(vst.Plugin().ProgramNameIndexed(i, &expected));
    EXPECT_EQ(Narrow(name, 128), expected) << i;
  }
  v3_str_128 name{};
  // An index one past the end, and a list id that is not the unit's, are both refused.
  EXPECT_NE(u->get_program_name(units, list.id, list.programCount, name), V3_OK);
  EXPECT_NE(u->get_program_name(units, list.id + 1, 0, name), V3_OK);
  v3_cpp_obj_unref(units);

  // The program-change parameter selects them: the plug-in then holds what
  // the VST build holds with the same program, and the host rereads the
  // values.
  const auto program = p->ParamInfo(p->ParamCount() - 1);
  ASSERT_TRUE(program && (program->flags & V3_PARAM_PROGRAM_CHANGE));
  EXPECT_EQ(program->unit_id, unit.id);
  const v3_param_id id = program->param_id;
  for (const std::int32_t chosen : {5, 13}) {
    SCOPED_TRACE(chosen);
    const double n = p->ToNormalised(id, chosen);
    std::string expected;
    ASSERT_TRUE(vst.Plugin().ProgramNameIndexed(chosen, &expected));
    // A program's value text is its name, and that name parses back to the same position.
    EXPECT_EQ(p->ValueText(id, n).value_or(""), expected);
    EXPECT_NEAR(p->TextToNormalised(id, expected).value_or(-1.0), n, 1e-12);
    // Clearing the recorded requests leaves only those caused by this selection to count, which
    // must be exactly one value restart.
    p->Requests() = {};
    ASSERT_TRUE(p->SetNormalised(id, n));
    EXPECT_EQ(p->Normalised(id), n);
    EXPECT_EQ(p->Requests().valueRestarts, 1);
    // The VST build is given the same program. The VST3 state must then be that build's chunk,
    // byte for byte.
    vst.Plugin().SetProgram(chosen);
    EXPECT_EQ(p->SaveState().value_or(Bytes{}), vst.Plugin().GetChunk(true));
  }
  // A name no program has is refused.
  EXPECT_FALSE(p->TextToNormalised(id, "no such program"));
}

}  // namespace
}  // namespace tessaro::testing
