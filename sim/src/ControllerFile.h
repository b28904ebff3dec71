// Reading a controller description: a controller file (JSON), the built-in demo, or the
// generator's few numbers.
#pragma once

#include <string>
#include <string_view>

#include "Model.h"

namespace vsim {

// Throws ConfigError with a message that names the place of the fault.
ControllerSpec parseControllerJson(std::string_view text);
ControllerSpec loadControllerFile(const std::string& path);

// The built-in demo controller (its JSON text is the file sim/data/demo_controller.json).
std::string_view demoControllerJson();
ControllerSpec demoController();

// "tags=20000,programs=10,programTags=200,types=500,members=8,arraySize=10"; every key
// optional. Throws ConfigError on an unknown key or a bad number.
ControllerSpec generateController(std::string_view spec);

}  // namespace vsim
