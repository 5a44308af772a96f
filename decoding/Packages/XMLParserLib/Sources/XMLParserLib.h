// A thin, traced layer over libxml2. It takes no lock: one thread at a time may use it.
//
// Nodes and their names live as long as their document. Attribute values and contents go back through CCXmlFree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Status.h"

struct CCXmlDocument;
struct CCXmlNode;

// Counted, and to be paired. The trace module is registered while there is a user.
Status_t CCInitializeXMLParser();
Status_t CCDeInitializeXMLParser();

// Parses the `size` bytes that the caller has read from the file at `path`, which is only traced. Null for bytes that
// are not well-formed, or whose entities expand too far. No file is opened, and nothing is printed.
CCXmlDocument* CCXmlParseXMLfile(const char* path, const char* bytes, size_t size);
Status_t CCXmlFreeDocPtr(CCXmlDocument* document);

CCXmlNode* CCXmlGetRootElement(CCXmlDocument* document);
// Elements only.
uint32_t CCGetChildCount(CCXmlNode* node);
// The first child without a sibling, otherwise the node after it. Nodes of every kind are returned.
CCXmlNode* CCXmlGetNextNodeChild(CCXmlNode* parent, CCXmlNode* sibling);

// The name cannot tell: a comment is called "comment", and a processing instruction has the name of its target.
bool CCXmlIsElement(CCXmlNode* node);
const char* CCXmlGetNodeElementName(CCXmlNode* node);

// Null when the attribute is absent.
char* CCXmlGetAttributeValue(CCXmlNode* node, const char* attributeName);
// The text of the node and all its descendants.
char* CCXmlGetNodeContent(CCXmlNode* node);
void CCXmlFree(char* text);
