/*
 * Supplies the fallback behaviour of an interface that overrides nothing: it prints, logs, and
 * declines to show the screen.
 */
#include "AbstractUi.h"

#include <iostream>

#include "FullLog.h"

AbstractUi::AbstractUi(Settings* settings) : mSettings(settings) {}

AbstractUi::~AbstractUi() {}

// Flushed per line, so the text appears at once even when output is piped.
void AbstractUi::AddLog(const std::string& line) { std::cout << "\x1b[34m" << line << "\x1b[0m\n" << std::flush; }

void AbstractUi::ShowError(hx::ErrorID error, const std::string&) {
    HX_LOG(hx::LogError) << " ShowError: " << error << " TODO: This shall be implemented" << std::endl;
}

void AbstractUi::ShowMessage(const std::string& text, bool error) {
    HX_LOG(error ? hx::LogError : hx::LogInfo) << " ShowMessage: " << text << std::endl;
}

void AbstractUi::AskShowScreen() {
    // Nobody was asked, so nothing is shown.
    mSignalShowScreenResponse(false);
}
