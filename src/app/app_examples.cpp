/*
 * Looks up a demonstration by name in a fixed table and runs it on the calling thread. The table
 * is built at the first lookup and kept until the process ends; without QUENLARK_HAVE_EXAMPLES it
 * holds the same names with null functions. A lookup therefore has three results: a missing name
 * is invalid, a name with a null function is known but unavailable, and any other is called.
 * Failures are only logged, so the caller gets no status back.
 */
#include <map>
#include <string>

#include <fmt/format.h>

#include "app/app_commands.h"
#include "logger/logger.h"

#ifdef QUENLARK_HAVE_EXAMPLES
#include "examples/demos.h"
#include "examples/examples.h"
#endif

namespace quenlark::app {

namespace {

using ExampleFn = void (*)();

// Name → demonstration. A null entry is a demonstration this build does not carry yet.
const std::map<std::string, ExampleFn>& Examples() {
#ifdef QUENLARK_HAVE_EXAMPLES
  namespace ex = quenlark::examples;
  // Keys are matched exactly, case included, and need not resemble their function: "grid_warp"
  // runs AspectGridWrapExample. A name added here belongs in the list of the other branch too, or
  // a build without the demonstrations reports it as invalid instead of unavailable.
  static const std::map<std::string, ExampleFn> examples = {
      {"file", ex::FileExample},
      {"file_dialog", ex::FileDialogExample},
      {"file_upload_widget", ex::FileUploadWidgetExample},
      {"file_manager", ex::FileManagerExample},
      {"enhanced_file_manager", ex::EnhancedFileManagerExample},
      {"file_manager_with_filesystem", ex::FileManagerWithFileSystemExample},
      {"contextual_menu", ex::ContextualMenuExample},
      {"audio", ex::AudioExample},
      {"sound", ex::SoundExample},
      {"master_volumen", ex::MasterVolumenExample},
      {"player", ex::PlayerExample},
      {"form", ex::FormExample},
      {"form_validation", ex::FormValidationExample},
      {"form_validations", ex::FormValidationsExample},
      {"login_form", ex::LoginFormExample},
      {"sound_form", ex::SoundFormExample},
      {"custom_grid_widget", ex::CustomGridWidgetExample},
      {"draggable_grid", ex::DraggableGridExample},
      {"grid_warp", ex::AspectGridWrapExample},
      {"grid_with_columns", ex::GridWrapExample},
      {"color_picker", ex::ColorPickerExample},
      {"selector", ex::Selector},
      {"svg_icon", ex::SVGIconsExample},
      {"theme_colors", ex::ThemeColorsExample},
      {"volume_slicer", ex::VolumeSlicerExample},
      {"widget_color", ex::WidgetColorExample},
      {"loading_indicator", ex::LoadingIndicatorExample},
      {"progress_bar", ex::ProgressBarExample},
  };
#else
  // Built without the user interface: the gallery's names are known, none can run.
  static const std::map<std::string, ExampleFn> examples = [] {
    std::map<std::string, ExampleFn> m;
    for (const char* name :
         {"file", "file_dialog", "file_upload_widget", "file_manager", "enhanced_file_manager",
          "file_manager_with_filesystem", "contextual_menu", "audio", "sound", "master_volumen", "player", "form",
          "form_validation", "form_validations", "login_form", "sound_form", "custom_grid_widget", "draggable_grid",
          "grid_warp", "grid_with_columns", "color_picker", "selector", "svg_icon", "theme_colors", "volume_slicer",
          "widget_color", "loading_indicator", "progress_bar"}) {
      // The null keeps the name findable, which is what lets runExample tell an unavailable
      // demonstration from a mistyped one.
      m.emplace(name, nullptr);
    }
    return m;
  }();
#endif
  return examples;
}

}  // namespace

void runExample(const std::vector<std::string>& args) {
  // The demonstrations' windows carry the application's name, class and icon too.
  RegisterMetadata();
  if (args.empty()) {
    logger::PlainLog("No example name given: use \"example <name>\"");
    return;
  }
  const std::string& name = args[0];
  logger::PlainLog(fmt::format("Running example: {}", name));
  // Both calls return the same static map, so this iterator can be compared with the end() taken
  // below.
  auto it = Examples().find(name);
  if (it == Examples().end()) {
    logger::PlainLog(fmt::format("Invalid example: {}", name));
    return;
  }
  // Has to come before the call, since calling through a null function pointer is undefined
  // behaviour.
  if (!it->second) {
    logger::PlainLog(fmt::format("Example not available in this build: {}", name));
    return;
  }
  it->second();
}

}  // namespace quenlark::app
