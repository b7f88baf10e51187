// The administration pages: the status page (Default), the settings form and its save, the
// settings overview, the log pages, thumbnail and cache changes, the session status, the engine's
// filter lists, and the server-side conversion and compare pages. Most need the administration
// credentials.
#include <string>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

CommandFamily AdministrationCommands() {
  CommandFamily family;
  family.urlCommands = {
      AdminCommand(ParseCommand("Default", &NotBuilt<>)),
      ParseCommand("FileConvert", &NotBuilt<const std::string&, const std::string&>),
      ParseCommand("FilterList", &NotBuilt<>),
      ParseCommand("SaveFilterList", &NotBuilt<const std::string&>),
      AdminCommand(ParseCommand("ShowConfig", &NotBuilt<>)),
      AdminCommand(ParseCommand("ShowLogFile", &NotBuilt<>)),
      AdminCommand(ParseCommand("SetThumbnail", &NotBuilt<LONG, LONG, LONG>)),
      AdminCommand(ParseCommand("SetCache", &NotBuilt<const std::string&, LONG>)),
      AdminCommand(ParseCommand("Config", &NotBuilt<>)),
      AdminCommand(ParseCommand("ShowSessionStatus", &NotBuilt<>)),
      AdminCommand(ParseCommand("ShowErrorLog", &NotBuilt<>)),
  };
  family.subCommands = {{"Config", true, NotBuiltForm}};
  return family;
}

}  // namespace kw
