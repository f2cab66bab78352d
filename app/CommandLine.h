#pragma once

#include <optional>

// The program's command line, read before anything else starts: "--help"
// and "--version" answer and end without a window or the deployment file;
// an unknown option prints the usage and ends with 2. Qt's own options
// ("-platform", "-style", ...) pass through to the application object.
namespace CommandLine {

// The exit code when the command line has been answered, else nothing (go on).
std::optional<int> handle(int argc, char** argv);

} // namespace CommandLine
