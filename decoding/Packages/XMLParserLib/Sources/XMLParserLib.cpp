/*
 * Wraps libxml2 behind opaque handles, which are its own document and node pointers under another
 * type. Parsing silences the library, builds the tree from memory and hands it out only if its
 * entities stay within the limit; the other calls then navigate that tree or copy text out of it.
 * The calls trace through one process-wide module, which the first initialisation registers and
 * the last matching de-initialisation unregisters.
 */
#include "XMLParserLib.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>

#include "DebugTrace.h"
#include "EntityLimit.h"
#include "ProcessState.h"

namespace {

// XML_PARSE_NOENT is left out, so entity references stay in the tree as nodes of their own, which
// is what EntitiesStayWithinLimit counts. NOCDATA turns CDATA sections into plain text nodes, and
// NONET forbids network access.
constexpr int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;

struct XmlLayer {
  TraceModule trace;
  int32_t users = 0;
};

const TraceModule& Trace() { return ProcessWide<XmlLayer>().trace; }

xmlDoc* Native(CCXmlDocument* document) { return reinterpret_cast<xmlDoc*>(document); }
xmlNode* Native(CCXmlNode* node) { return reinterpret_cast<xmlNode*>(node); }
CCXmlNode* Opaque(xmlNode* node) { return reinterpret_cast<CCXmlNode*>(node); }

// Passing a null pointer to %s is undefined, so traces of text that may be null go through here.
const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }
// %p expects a void pointer, and a variadic call does not convert to one by itself.
const void* Address(const void* pointer) { return pointer; }

void IgnoreMessage(void* /*context*/, const char* /*format*/, ...) {}

// Left to itself, libxml2 prints its complaints to the host's standard error and keeps a copy of the last one.
class QuietErrors {
 public:
  QuietErrors() {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
    // Whether the error is const depends on the library's version.
    xmlSetStructuredErrorFunc(nullptr, [](void*, auto*) {});
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
  // The last error is cleared while the handlers are still silent. Null then brings back libxml2's
  // default generic handler.
  ~QuietErrors() {
    xmlResetLastError();
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
  }
};

// Without a base address, a reference to another file has nothing to be resolved against.
xmlDoc* ReadDocument(const char* bytes, size_t size) {
  // xmlReadMemory takes the size as an int, so a larger one would not survive the cast below.
  if (bytes == nullptr || size > INT_MAX) return nullptr;
  // Declared before the document, so that a rejected tree is freed while messages are still
  // silenced.
  const QuietErrors quiet;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(bytes, static_cast<int>(size), nullptr, nullptr, kParseOptions), xmlFreeDoc);
  if (!document) return nullptr;
  // The walk keeps its pending nodes in a vector, which can throw when memory is short. Any status
  // but success leaves the document to the unique_ptr, which frees it.
  const Status_t status =
      CatchNoMemory([&] { return EntitiesStayWithinLimit(*document) ? STATUS_SUCCESS : STATUS_FAILURE; });
  return status == STATUS_SUCCESS ? document.release() : nullptr;
}

}  // namespace

Status_t CCInitializeXMLParser() {
  auto& layer = ProcessWide<XmlLayer>();
  // Registered before the first trace below, and only for the first user; later ones just raise
  // the count.
  if (layer.users == 0) layer.trace.Register("XMLParser");
  ++layer.users;
  TRACE(layer.trace, TRACE_ENTRY, "Entered CCInitializeXMLParser");
  TRACE(layer.trace, TRACE_EXIT, "Exiting CCInitializeXMLParser");
  return STATUS_SUCCESS;
}

Status_t CCDeInitializeXMLParser() {
  auto& layer = ProcessWide<XmlLayer>();
  TRACE(layer.trace, TRACE_ENTRY, "Entered DeInitializeXMLParser");
  TRACE(layer.trace, TRACE_EXIT, "Exiting DeInitializeXMLParser");
  // The module goes last, after the exit trace that still needs it.
  if (--layer.users == 0) layer.trace.Unregister();
  return STATUS_SUCCESS;
}

// The caller owns the returned document and gives it back through CCXmlFreeDocPtr.
CCXmlDocument* CCXmlParseXMLfile(const char* path, const char* bytes, size_t size) {
  TRACE(Trace(), TRACE_ENTRY, "File name passed is %s", Printable(path));
  xmlDoc* document = ReadDocument(bytes, size);
  if (document == nullptr) {
    TRACE(Trace(), TRACE_ERROR, "Failed to read the XML file %p", Address(document));
    TRACE(Trace(), TRACE_EXIT, "return NULL");
    return nullptr;
  }
  TRACE(Trace(), TRACE_EXIT, "return status %p", Address(document));
  return reinterpret_cast<CCXmlDocument*>(document);
}

// Frees the whole tree, so every node and name taken from it dangles afterwards. Null is reported
// as a failure and changes nothing.
Status_t CCXmlFreeDocPtr(CCXmlDocument* document) {
  TRACE(Trace(), TRACE_ENTRY, "Document Pointer %p", Address(document));
  if (document == nullptr) {
    TRACE(Trace(), TRACE_EXIT, "Document Pointer passed is NULL");
    return STATUS_FAILURE;
  }
  xmlFreeDoc(Native(document));
  return STATUS_SUCCESS;
}

CCXmlNode* CCXmlGetRootElement(CCXmlDocument* document) {
  TRACE(Trace(), TRACE_ENTRY, "Document pointer Passed is %p", Address(document));
  if (document == nullptr) {
    TRACE(Trace(), TRACE_EXIT, "Return NULL");
    return nullptr;
  }
  xmlNode* root = xmlDocGetRootElement(Native(document));
  TRACE(Trace(), TRACE_EXIT, "return status %p", Address(root));
  return Opaque(root);
}

// Only direct children count: a node that holds text, a comment and two elements gives 2.
// CCXmlGetNextNodeChild may therefore return more nodes than this number.
uint32_t CCGetChildCount(CCXmlNode* node) {
  TRACE(Trace(), TRACE_ENTRY, "Node Pointer %p", Address(node));
  if (node == nullptr) {
    TRACE(Trace(), TRACE_EXIT, "Return NULL");
    return 0;
  }
  const auto count = static_cast<uint32_t>(xmlChildElementCount(Native(node)));
  TRACE(Trace(), TRACE_EXIT, "Child Count %ld", static_cast<long>(count));
  return count;
}

// To walk the children, start with a null sibling and pass each result back in until null comes
// out. The parent must be given every time, though it is only read for the first child.
CCXmlNode* CCXmlGetNextNodeChild(CCXmlNode* parent, CCXmlNode* sibling) {
  TRACE(Trace(), TRACE_ENTRY, "node parent %p , nodesibling %p", Address(parent), Address(sibling));
  if (parent == nullptr) {
    TRACE(Trace(), TRACE_EXIT, "Return NULL");
    return nullptr;
  }
  xmlNode* next = sibling == nullptr ? Native(parent)->children : Native(sibling)->next;
  TRACE(Trace(), TRACE_EXIT, "return status %p", Address(next));
  return Opaque(next);
}

bool CCXmlIsElement(CCXmlNode* node) { return node != nullptr && Native(node)->type == XML_ELEMENT_NODE; }

// The name belongs to the document and must not go to CCXmlFree.
const char* CCXmlGetNodeElementName(CCXmlNode* node) {
  TRACE(Trace(), TRACE_ENTRY, "Node Pointer passed is %p", Address(node));
  if (node == nullptr) {
    TRACE(Trace(), TRACE_EXIT, "Return NULL");
    return nullptr;
  }
  const auto* name = reinterpret_cast<const char*>(Native(node)->name);
  TRACE(Trace(), TRACE_EXIT, "return status %p", Address(name));
  return name;
}

char* CCXmlGetAttributeValue(CCXmlNode* node, const char* attributeName) {
  TRACE(Trace(), TRACE_ENTRY, "Node %p, Attribute Name %s", Address(node), Printable(attributeName));
  if (node == nullptr || attributeName == nullptr) {
    TRACE(Trace(), TRACE_ERROR, "Node or attribute name passed is NULL");
    TRACE(Trace(), TRACE_EXIT, "Return NULL");
    return nullptr;
  }
  // xmlGetProp allocates a copy with entity references expanded. An attribute that is present but
  // empty gives an empty string, not null.
  auto* value = reinterpret_cast<char*>(xmlGetProp(Native(node), reinterpret_cast<const xmlChar*>(attributeName)));
  TRACE(Trace(), TRACE_EXIT, "Return value %s", Printable(value));
  return value;
}

char* CCXmlGetNodeContent(CCXmlNode* node) {
  TRACE(Trace(), TRACE_ENTRY, "Node Pointer passed is %p", Address(node));
  if (node == nullptr) {
    TRACE(Trace(), TRACE_EXIT, "Return NULL");
    return nullptr;
  }
  // The content is a new allocation too, and entity references are expanded into it, which is why
  // the parse bounds their size beforehand.
  auto* content = reinterpret_cast<char*>(xmlNodeGetContent(Native(node)));
  TRACE(Trace(), TRACE_EXIT, "return status %p", Address(content));
  return content;
}

// The text came from libxml2's allocator, so it must be released with xmlFree and not with delete.
// It is traced before it is released.
void CCXmlFree(char* text) {
  TRACE(Trace(), TRACE_ENTRY, "%s", Printable(text));
  xmlFree(text);
  TRACE(Trace(), TRACE_EXIT, "return void");
}
