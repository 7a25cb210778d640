// Reads one update description element into an UpdateInfo.
//
// Children are matched by exact element name; the text of an element is its first text or
// CDATA child, untrimmed. Any thread.
#pragma once

#include <pugixml.hpp>

#include "discovery/update_info.h"

namespace vortel::discovery {

// Fills a fresh or cleared record from a description element and returns true. Returns false
// at the first child that rejects the description: a "type" that is not a whole decimal number
// in 1..6 (leading white space allowed), a "size" that is not a whole unsigned decimal
// number below 2^32, or a "path" with a ".." component ('/' or '\\' separating), which would
// lead the install out of the device root. The record then holds a partial reading and the
// caller discards it.
//
// Bad children of the lists are dropped and reading goes on:
// - a source with a bad "size", a "hash" child other than "type" and "value" (a comment
//   included), a hash "type" other than "md5"/"sha1", a "value" shorter than two hex digits
//   per digest byte, or a "type" that changes the algorithm after the "value" was read;
// - an action without a "type" attribute or a required parameter, and every "deleteAll".
// A "version" whose fifth character is "/" and that reads as three numbers "%d/%d/%d" is stored
// in that pattern without leading zeros; any other version is stored unchanged.
bool readUpdateInfo(const pugi::xml_node& element, UpdateInfo& info);

}  // namespace vortel::discovery
