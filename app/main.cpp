/*
 * Starts the program: a command line that can be answered alone ends it early, otherwise the
 * deployment settings are loaded before the application objects are built.
 */
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/DeploymentSettings.h"
#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "platform/QtPrompts.h"
#include "platform/TimeZone.h"

int main(int argc, char** argv)
{
    if (const auto answered = CommandLine::handle(argc, argv))
        return *answered;
    PinLocalTimeZone();
    TMerolinApplication app(argc, argv);
    QtPrompts prompts;
    // Installed before the load, so that a failure there can be shown.
    Prompts::setBackend(&prompts);
    try {
        Deployment() = DeploymentSettings::load(DeploymentSettings::locate());
    } catch (const AppError& e) {
        Prompts::errorBox(e.message());
        return 2;
    }
    TApplicationObjects objects;
    return objects.Run();
}
