#pragma once
// The developer settings file for tests that run the installer's start-up: every
// address it knows points at loopback, where nothing answers, so no built-in
// server, resolver, spare address or collector is ever asked.

#include <string>
#include <vector>

// The keys of the [Debug] section that name a place the installer may send a packet to.
const std::vector<std::string>& AddressSettingKeys();

// The file's text: "[Debug]", every address key on loopback, then `extraLines`
// (for example "Log=0\r\n").
std::string LoopbackSettingsText(const std::string& extraLines = "");

// Writes LoopbackSettingsText() to `hostPath` unless a file is there already; a file
// that is there must set every address key (a test failure names the missing ones).
void EnsureLoopbackSettings(const std::string& hostPath);
