// The administration commands: the status page (Default), the settings form and its save, the
// settings overview, the log pages, thumbnail and cache changes, the session status, the engine's
// filter lists, and the server-side conversion and compare pages. With administration
// credentials configured, every one of them needs them.
#include <string>

#include "Serravo/KwHttpGate/Administration/Administration.h"
#include "Serravo/KwHttpGate/Conversions/Compare.h"

namespace kw {

CommandFamily AdministrationCommands() {
  CommandFamily family;
  family.urlCommands = {
      AdminCommand(ParseCommand("Default", &ShowStatus)),
      AdminCommand(ParseCommand("FileConvert", &ConvertServerFile)),
      AdminCommand(ParseCommand("FilterList", &ShowImportFilters)),
      AdminCommand(ParseCommand("SaveFilterList", &ShowSaveFilters)),
      AdminCommand(ParseCommand("ShowConfig", &ShowSettingsOverview)),
      AdminCommand(ParseCommand("ShowLogFile", &ShowLogFile)),
      AdminCommand(ParseCommand("SetThumbnail", &SetThumbnail)),
      AdminCommand(ParseCommand("SetCache", &SetCache)),
      AdminCommand(ParseCommand("Config", &ShowSettingsForm)),
      AdminCommand(ParseCommand("ShowSessionStatus", &ShowSessionStatus)),
      AdminCommand(ParseCommand("ComparePDF", &ComparePdfCommand)),
      AdminCommand(ParseCommand("ShowErrorLog", &ShowErrorLog)),
  };
  family.subCommands = {{"Config", true, SaveSettingsForm}};
  return family;
}

}  // namespace kw
