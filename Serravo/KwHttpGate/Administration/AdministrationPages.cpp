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
      UrlCommand("Default", &ShowStatus, kAdministrator),
      // It writes beside a document and runs the engine in this process: not for another site's page.
      UrlCommand("FileConvert", &ConvertServerFile, kAdministrator | kOwnSite),
      UrlCommand("FilterList", &ShowImportFilters, kAdministrator),
      UrlCommand("SaveFilterList", &ShowSaveFilters, kAdministrator),
      UrlCommand("ShowConfig", &ShowSettingsOverview, kAdministrator),
      UrlCommand("ShowLogFile", &ShowLogFile, kAdministrator),
      UrlCommand("SetThumbnail", &SetThumbnail, kAdministrator | kOwnSite),
      UrlCommand("SetCache", &SetCache, kAdministrator | kOwnSite),
      UrlCommand("Config", &ShowSettingsForm, kAdministrator),
      UrlCommand("ShowSessionStatus", &ShowSessionStatus, kAdministrator),
      UrlCommand("ComparePDF", &ComparePdfCommand, kAdministrator),
      UrlCommand("ShowErrorLog", &ShowErrorLog, kAdministrator),
  };
  family.subCommands = {{"Config", kAdministrator | kOwnSite, SaveSettingsForm}};
  return family;
}

}  // namespace kw
