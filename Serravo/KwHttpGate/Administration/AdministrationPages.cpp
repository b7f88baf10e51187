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
      UrlCommand("FileConvert", &ConvertServerFile, kAdministrator | kOwnSite)
          .WithArgumentHelp("FileConvert takes two arguments, ?FileConvert&x&PATH: a first one that is not used, "
                            "and the path of a document on the server (URL-encoded), beside which its page file "
                            "(.kwc) is written."),
      UrlCommand("FilterList", &ShowImportFilters, kAdministrator),
      UrlCommand("SaveFilterList", &ShowSaveFilters, kAdministrator)
          .WithArgumentHelp("SaveFilterList takes one argument, ?SaveFilterList&FORMAT: RAW for a text list, "
                            "anything else for a page."),
      UrlCommand("ShowConfig", &ShowSettingsOverview, kAdministrator),
      UrlCommand("ShowLogFile", &ShowLogFile, kAdministrator),
      UrlCommand("SetThumbnail", &SetThumbnail, kAdministrator | kOwnSite)
          .WithArgumentHelp("SetThumbnail takes three whole numbers, ?SetThumbnail&CREATE&WIDTH&HEIGHT: 1 when "
                            "page files carry a thumbnail (0 when not), and its width and height in pixels."),
      UrlCommand("SetCache", &SetCache, kAdministrator | kOwnSite)
          .WithArgumentHelp("SetCache takes two arguments, ?SetCache&FOLDER&SIZE: the cache folder (URL-encoded) "
                            "and the cache size, a whole number (stored and shown only)."),
      UrlCommand("Config", &ShowSettingsForm, kAdministrator),
      UrlCommand("ShowSessionStatus", &ShowSessionStatus, kAdministrator),
      UrlCommand("ComparePDF", &ComparePdfCommand, kAdministrator)
          .WithArgumentHelp("ComparePDF takes two arguments, ?ComparePDF&BACK&FRONT: the two documents (paths or "
                            "URLs, URL-encoded), drawn over each other into a PDF whose path is the answer."),
      UrlCommand("ShowErrorLog", &ShowErrorLog, kAdministrator),
  };
  family.subCommands = {{"Config", kAdministrator | kOwnSite, SaveSettingsForm}};
  return family;
}

}  // namespace kw
