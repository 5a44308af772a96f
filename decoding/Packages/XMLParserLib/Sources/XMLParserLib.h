// A thin, traced layer over libxml2. It takes no lock: one thread at a time may use it.
//
// Nodes and their names live as long as their document. Attribute values and contents go back through CCXmlFree.
#pragma once

#include <cstdint>

#include "Status.h"

struct CCXmlDocument;
struct CCXmlNode;

// Counted, and to be paired. The trace module is registered while there is a user.
Status_t CCInitializeXMLParser();
Status_t CCDeInitializeXMLParser();

// `path` is UTF-8. Null for a file that cannot be read, is not well-formed, or whose entities expand too far.
// No other file is read, and nothing is printed.
CCXmlDocument* CCXmlParseXMLfile(const char* path);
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
