// How vortel-cli writes amounts for a person: sizes in the unit that reads best ("12 KB",
// "310.5 MB", "226 GB") and a job's counts beside its bar. Translated; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/update_info.h"
#include "fileengine/progress.h"

namespace vortel::cli {

// Whole KB below 1 MB, MB with one decimal below 1 GB, then GB (whole from 100 GB on); 1024 a step.
std::string sizeText(std::uint64_t bytes);

// "3 of 5 files, 0.2 of 1.4 MB": the files part for a job that counts files, the size part for
// one that moves data (none when its total is 0). Empty when neither is known.
std::string amountsText(const ProgressCounts& counts);

// The percent a job's bar shows: by its bytes when it moves data, else by its files.
unsigned stepPercent(const ProgressCounts& counts);

// The update list for a person, one package a line ("Map data 2014/8/26, 1.9 GB") followed by
// its description and its release note, indented, each line with its line break.
std::string updateListText(const discovery::UpdateInfos& list);

}  // namespace vortel::cli
