// A check of a parsed document, for the XML layer only.
#pragma once

#include <libxml/tree.h>

// Entity references stay in the tree and are expanded, without any limit, whenever a content or an attribute value is
// asked for. False for a document in which that would produce an unreasonable amount of text.
bool EntitiesStayWithinLimit(const xmlDoc& document);
