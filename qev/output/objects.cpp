// Output objects: the class blocks that the module's dispatcher walks, the methods of the
// root, the output manager, data objects, instances, groups, factoids, equations and title
// objects, and the document items they fill.
//
// Class chain: every class has the base class as its parent, and the base class carries the
// methods that any object answers (setAttributes). A method that the object's chain does not
// have is answered by the dispatcher with OUT_UNKNOWN_METHOD, which is also what a method
// called on the wrong kind of object gets.
#include "qev/output/objects.h"

#include <cstring>
#include <initializer_list>
#include <unordered_set>

#include "qev/output/listing.h"
#include "qev/output/output.h"
#include "qev/output/texthandles.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

// The kind repeats in one tag what the class block says, so that a method can refuse an object of
// another kind before it touches fields that only its own kind fills.
enum ObjKind { OBJ_ROOT, OBJ_MANAGER, OBJ_DATA, OBJ_INSTANCE, OBJ_GROUP, OBJ_PRINTED,
               OBJ_FACTOID, OBJ_EQUATION, OBJ_TITLE };

// One structure serves every kind, and fields that a kind does not use keep their defaults. While
// an object is being filled, item points either into the run's item tree or at ownItem. Once the
// item has been rendered and handed on, item is null for instances, factoids and equations.
struct OutObject {
    OutObjectHeader header;          // first: the dispatcher reads the class from word 0
    ObjKind kind = OBJ_ROOT;
    // A manager points to itself here, and the root has null.
    OutObject* manager = nullptr;    // the manager the object was created on
    // Set when an instance, group, factoid, equation or title object is finished. From then on the
    // methods that fill it answer OUT_WRONG_STATE, until renewObject clears the flag. A data
    // object does not use it: openInstances tells whether it is busy.
    bool closed = false;
    std::string name, title, title2, path, text;
    int level = 0;
    char alignment = 0;

    // Data objects and instances: the columns and where their values are read.
    std::vector<Column> columns;
    // Runs parallel to columns: bound[c] is where column c is read. The addresses are kept, not
    // the values, so the caller's variables must still be there at each emitted row. Null stands
    // for a column without a variable.
    std::vector<const void*> bound;
    bool defined = false;            // endDefinition was called
    TemplateVariables defaults;      // setTemplateDefaults

    // Instances.
    OutObject* data = nullptr;
    // Set by endRows, for factoids as well as instances. It stops further rows or entries, but the
    // object stays open and a closing call can still add footnotes to an instance.
    bool rowsEnded = false;

    // Data objects: how many of their instances are open, and the closed ones to reuse.
    int openInstances = 0;
    // These stay owned by the run's object list. This vector only says which of them the next
    // managerOpenInstance may take.
    std::vector<OutObject*> closedInstances;

    // The document item the object fills: a table, a group, a factoid, an equation. When no
    // document keeps the run's items, the object owns its item until it is rendered.
    OutItem* item = nullptr;
    // Filled only while keepItems is false. Resetting it frees what item points at, so the two are
    // cleared together, after the rendering.
    std::unique_ptr<OutItem> ownItem;

    // Managers: the groups and line-printer outputs open, innermost last.
    std::vector<OutObject*> open;
};

// ---------------------------------------------------------------------------------------
// The run's objects. An object stays at its address for the whole run, so that a handle the
// module still holds never points at freed memory; but a run of many BY groups must not keep
// an object per use. So a data object's closed instance is taken again for its next instance,
// and a new data object, factoid, equation or group takes the place of one of its name that is
// done with (a data object with no open instance, a closed factoid, equation or group): the
// objects of a run are as many as it uses at one time.

std::vector<std::unique_ptr<OutObject>> objects;
// The addresses of the objects above. A handle is looked up here as a plain address, so an unknown
// one is refused without being dereferenced. It has to be filled and cleared together with the
// object list.
std::unordered_set<const void*> live;
constexpr int64_t TEXT_ROLE_FIT_NOTE = 2;
bool keepItems = true;               // a document (HTML, JSON) renders the run's items at its end
OutObject* rootObject = nullptr;
// The manager created last. It decides where currentContainer puts items that are made outside
// these methods.
OutObject* activeManager = nullptr;
// Shared ownership lets the items already made keep their BY group after the next group has been
// set.
std::shared_ptr<const ByGroup> currentByGroup;

struct ClassBlock;
OutObject* newObject(ObjKind kind, OutObject* manager);

// The title is held in two places, the run's record and the listing's page heading, and both are
// set here so that they agree.
void setProcedureTitle(const std::string& title) {
    currentRun().title = title;
    listingSetProcedureTitle(title);
}

OutObject* liveObject(void* p) {
    return p && live.count(p) ? static_cast<OutObject*>(p) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Attribute records.

struct Records {
    OutAttr* r;
    int32_t n;
};

// A null array is accepted only together with a count of zero. The methods test this before they
// build a Records, so the helpers below can index without further checks.
bool recordsValid(int32_t count, OutAttr* records) { return count >= 0 && (count == 0 || records); }

// Finds the record with the key after skipping nth earlier ones. The decrement runs only when the
// key matches, so other records do not count. With keys A, B, A and nth 1, the first A lowers nth
// to 0, B is passed over, and the second A is returned.
OutAttr* findKey(Records rs, uint16_t key, int nth = 0) {
    for (int32_t i = 0; i < rs.n; i++)
        if (rs.r[i].key == key && nth-- == 0) return &rs.r[i];
    return nullptr;
}

// Returns false, leaving *out as it was, when the record is absent or holds no text. A counted
// text is taken by its length, not up to a terminator, and a null pointer counts as an empty text
// that was given.
bool attrText(const OutAttr* a, std::string* out) {
    if (!a) return false;
    switch (a->type) {
    case OAT_COUNTED:
        *out = a->value.counted.text ? std::string(a->value.counted.text, a->value.counted.length) : "";
        return true;
    case OAT_TEXT:
        *out = textOfHandle(a->value.textHandle);
        return true;
    case OAT_TEXT_ADDRESS:
        *out = a->value.textHandleAddress ? textOfHandle(*a->value.textHandleAddress) : "";
        return true;
    case OAT_CHAR:
        *out = std::string(1, a->value.ch);
        return true;
    default:
        return false;
    }
}

// A double is cut toward zero, so 2.9 gives 2, and a flag gives its own value. Texts are not
// parsed as numbers: they return false.
bool attrInt(const OutAttr* a, int64_t* out) {
    if (!a) return false;
    switch (a->type) {
    case OAT_INT: *out = a->value.i; return true;
    case OAT_DOUBLE: *out = static_cast<int64_t>(a->value.d); return true;
    case OAT_BOOL: *out = a->value.boolean.flag; return true;
    default: return false;
    }
}

// Integers are widened, but flags are refused here although attrInt takes them.
bool attrDouble(const OutAttr* a, double* out) {
    if (!a) return false;
    if (a->type == OAT_DOUBLE) *out = a->value.d;
    else if (a->type == OAT_INT) *out = a->value.i;
    else return false;
    return true;
}

// The default covers both an absent record and one of a type that holds no text. A record with an
// empty text returns the empty text, not the default.
std::string textOr(Records rs, uint16_t key, const std::string& otherwise = "") {
    std::string s;
    return attrText(findKey(rs, key), &s) ? s : otherwise;
}

// As in textOr, a record of an unsuitable type reads as though it were absent, so a method that
// must tell the two apart calls attrInt itself.
int64_t intOr(Records rs, uint16_t key, int64_t otherwise) {
    int64_t v;
    return attrInt(findKey(rs, key), &v) ? v : otherwise;
}

// A template variable's value: an integer, a double or a text.
bool templateValue(const OutAttr* a, TemplateValue* v) {
    if (!a) return false;
    if (a->type == OAT_INT) {
        v->kind = TemplateValue::INT;
        v->i = a->value.i;
        return true;
    }
    if (a->type == OAT_DOUBLE) {
        v->kind = TemplateValue::DOUBLE;
        v->d = a->value.d;
        return true;
    }
    // The kind is set before the text is known to be readable, so after a false return *v is
    // partly changed and the caller must drop it.
    v->kind = TemplateValue::TEXT;
    return attrText(a, &v->text);
}

// Replaces the value in place when the name exists. The variables therefore keep the order of
// their first appearance, and an instance's value overrides the data object's default instead of
// standing beside it.
void setTemplateVariable(TemplateVariables& vars, const std::string& name, const TemplateValue& v) {
    for (auto& p : vars)
        if (p.first == name) {
            p.second = v;
            return;
        }
    vars.emplace_back(name, v);
}

// Reads the pairs 311 name / 287 value in their order.
int32_t readTemplatePairs(Records rs, TemplateVariables& vars) {
    for (int32_t i = 0; i < rs.n; i++) {
        // Records with other keys may stand between pairs and are passed over. Within a pair the
        // value must follow its name directly.
        if (rs.r[i].key != OK_VARIABLE) continue;
        std::string name;
        TemplateValue v;
        if (!attrText(&rs.r[i], &name) || i + 1 >= rs.n || rs.r[i + 1].key != OK_VALUE ||
            !templateValue(&rs.r[i + 1], &v))
            return OUT_BAD_ATTRIBUTE;
        // Each pair is stored as it is read, so when a later pair is refused the earlier ones are
        // already in vars. managerOpenInstance passes a copy, which it then drops.
        setTemplateVariable(vars, trimRight(name), v);
        // Steps over the value record just used; the loop's own increment then moves on to the
        // next pair.
        i++;
    }
    return 0;
}

// A footnote or trailer: a text, or a title object whose text is taken.
bool footnoteText(const OutAttr* a, std::string* out) {
    // For a title object the text set by setAttributes wins over the title given at creation. Any
    // other kind of object, or a handle that is not of this run, counts as no footnote.
    if (!a) return false;
    if (a->type == OAT_OBJECT) {
        OutObject* t = liveObject(a->value.object);
        if (!t || t->kind != OBJ_TITLE) return false;
        *out = t->text.empty() ? t->title : t->text;
        return true;
    }
    return attrText(a, out);
}

// ---------------------------------------------------------------------------------------
// Containers.

std::vector<std::unique_ptr<OutItem>>& containerOf(OutObject* manager) {
    // New items go inside the innermost open group, or at the top level of the run when there is
    // no manager or no group is open. This relies on each object in open having its item set,
    // which openGroup does before it pushes the object.
    if (manager && !manager->open.empty()) return manager->open.back()->item->items;
    return currentRun().items;
}

// A new item of the manager's current container. When no document keeps the items, the item
// goes to `holder` instead and lives only until it has been rendered.
OutItem& appendTo(OutObject* manager, ItemKind kind, std::unique_ptr<OutItem>& holder) {
    auto it = newItem(kind);
    // The reference is taken before the pointer is moved away. It stays good afterwards because
    // the containers hold pointers: a growing vector moves those and leaves the item where it is.
    OutItem& item = *it;
    if (keepItems) containerOf(manager).push_back(std::move(it));
    else holder = std::move(it);
    return item;
}

// A new item that the object fills.
OutItem& appendTo(OutObject* owner, OutObject* manager, ItemKind kind) {
    // The object's own holder is passed in, so when items are not kept, any item it still owned is
    // freed as the new one takes its place.
    OutItem& it = appendTo(manager, kind, owner->ownItem);
    owner->item = &it;
    return it;
}

// An object of the run made new again at its address.
OutObject* renewObject(OutObject* o) {
    // Everything returns to its default except the class, kind, manager and list of closed
    // instances. That list must survive, or a renewed data object would make new instances instead
    // of reusing its old ones. The address stays in live, so an old handle now reaches the renewed
    // object.
    OutObject fresh;
    fresh.header = o->header;
    fresh.kind = o->kind;
    fresh.manager = o->manager;
    fresh.closedInstances = std::move(o->closedInstances);
    *o = std::move(fresh);
    return o;
}

// The object of this kind and name on the manager that is done with, or null.
OutObject* objectDoneWith(OutObject* manager, ObjKind kind, const std::string& name) {
    for (auto& o : objects) {
        // Names are compared exactly, and the manager must match too, so two managers do not take
        // each other's objects.
        if (o->kind != kind || o->manager != manager || o->name != name) continue;
        // A data object is never marked closed, so its count of open instances decides. The other
        // kinds go by their flag.
        if (kind == OBJ_DATA ? o->openInstances == 0 : o->closed) return o.get();
    }
    return nullptr;
}

// Closes an open group or line-printer output of its manager, with every one opened inside it.
void closeOpenGroup(OutObject* g) {
    // The open list is a stack, so closing a group also closes what was opened after it. With A,
    // B, C open, closing B finds i = 1, marks B and C closed, and cuts the list to A. Nothing is
    // rendered here.
    OutObject* m = g->manager;
    if (m)
        for (size_t i = 0; i < m->open.size(); i++)
            if (m->open[i] == g) {
                for (size_t k = i; k < m->open.size(); k++) m->open[k]->closed = true;
                m->open.resize(i);
                break;
            }
    // Repeats the mark for a group found in the list, and is the only mark for one that was not.
    g->closed = true;
}

// ---------------------------------------------------------------------------------------
// Reading a row.

Cell readCell(const Column& c, const void* address) {
    // Copies the value out at once, so the caller can overwrite its variable for the next row. The
    // numbers go through memcpy, which makes no demand on the alignment of the address.
    Cell cell;
    switch (c.type) {
    case COLUMN_DOUBLE:
        // A double column without an address shows as the host's missing value rather than as
        // zero.
        if (address) std::memcpy(&cell.d, address, sizeof(double));
        else cell.d = hostGlobal()->specialDoubles[SPECIAL_MISSING];
        break;
    case COLUMN_INT:
        if (address) std::memcpy(&cell.i, address, sizeof(int32_t));
        break;
    case COLUMN_TEXT:
        // Exactly textWidth bytes are copied, with no stop at a zero byte, so the variable must be
        // at least that long. Zero bytes then become blanks, which keeps the cell at its full
        // width.
        if (address && c.textWidth > 0)
            cell.text.assign(static_cast<const char*>(address), static_cast<size_t>(c.textWidth));
        for (char& ch : cell.text)
            if (ch == '\0') ch = ' ';
        break;
    case COLUMN_CONTROL:
        cell.text = address ? std::string(1, *static_cast<const char*>(address)) : " ";
        // A control cell always holds one character: a zero byte reads as a blank, as does a
        // column without an address.
        if (cell.text[0] == '\0') cell.text = " ";
        break;
    }
    return cell;
}

// ---------------------------------------------------------------------------------------
// Methods. Each checks that its object is one of this run's and of the right kind.

#define METHOD(fn) int32_t fn(void* object, void*, intptr_t, int32_t count, OutAttr* records)

// Gives null both for a handle that is not of this run and for an object of another kind. The
// methods answer OUT_WRONG_OBJECT to either.
OutObject* self(void* object, ObjKind kind) {
    OutObject* o = liveObject(object);
    return o && o->kind == kind ? o : nullptr;
}

// Every one of these fields is overwritten, with an empty text or zero where the record is absent.
// Only the first character of the alignment is kept.
void readCommonAttributes(OutObject* o, Records rs) {
    o->name = textOr(rs, OK_NAME);
    o->title = textOr(rs, OK_TITLE);
    o->title2 = textOr(rs, OK_TITLE2);
    o->path = textOr(rs, OK_TEMPLATE);
    o->text = textOr(rs, OK_TEXT);
    o->level = static_cast<int>(intOr(rs, OK_LEVEL, 0));
    std::string a = textOr(rs, OK_ALIGNMENT);
    o->alignment = a.empty() ? 0 : a[0];
}

// The new handle goes back through the caller's own record, so the array is output as well as
// input. The record must already have the object type, since only its value is written.
int32_t writeHandleOut(Records rs, OutObject* o) {
    OutAttr* out = findKey(rs, OK_HANDLE_OUT);
    if (!out || out->type != OAT_OBJECT) return OUT_BAD_ATTRIBUTE;
    out->value.object = o;
    return 0;
}

// createObject on the root: the output manager.
METHOD(rootCreateObject) {
    if (!self(object, OBJ_ROOT)) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    if (textOr(rs, OK_KIND) != "manager" || !findKey(rs, OK_HANDLE_OUT)) return OUT_BAD_ATTRIBUTE;
    OutObject* m = newObject(OBJ_MANAGER, nullptr);
    readCommonAttributes(m, rs);
    // Set after creation because the address is not known before. From here on a manager can be
    // treated like its objects when the code asks for an object's manager.
    m->manager = m;
    setManagerMessageSet(static_cast<int>(intOr(rs, OK_MESSAGE_SET, 372)));
    // A later manager takes over as the active one, while the earlier one remains a live object
    // with its own open groups.
    activeManager = m;
    // A manager created without a title leaves the present procedure title in force.
    if (!m->title.empty()) setProcedureTitle(m->title);
    return writeHandleOut(rs, m);
}

// createObject on the manager: a data object, a factoid, an equation or a title object.
METHOD(managerCreateObject) {
    OutObject* m = self(object, OBJ_MANAGER);
    if (!m) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    std::string kind = textOr(rs, OK_KIND);
    ObjKind k;
    if (kind == "data") k = OBJ_DATA;
    else if (kind == "factoid") k = OBJ_FACTOID;
    else if (kind == "equation") k = OBJ_EQUATION;
    else if (kind == "title") k = OBJ_TITLE;
    else return OUT_BAD_ATTRIBUTE;
    if (!findKey(rs, OK_HANDLE_OUT)) return OUT_BAD_ATTRIBUTE;
    OutObject* o = nullptr;
    // Title objects are not looked up for reuse, so each creation gives a new one.
    if (k == OBJ_DATA || k == OBJ_FACTOID || k == OBJ_EQUATION) o = objectDoneWith(m, k, textOr(rs, OK_NAME));
    o = o ? renewObject(o) : newObject(k, m);
    readCommonAttributes(o, rs);
    // A factoid takes its place in the document now, although the listing shows it only when it is
    // closed. A table gets its item when an instance is opened, and an equation when it is begun.
    if (k == OBJ_FACTOID) {
        OutItem& it = appendTo(o, m, ITEM_FACTOID);
        it.name = o->name;
        it.path = o->path;
        it.title = o->title;
    }
    return writeHandleOut(rs, o);
}

METHOD(dataAddColumn) {
    OutObject* d = self(object, OBJ_DATA);
    if (!d) return OUT_WRONG_OBJECT;
    // Instances copy the columns when they open, so the set is fixed once the definition has
    // ended.
    if (d->defined) return OUT_WRONG_STATE;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    int64_t type = intOr(rs, OK_COLUMN_TYPE, 0);
    if (type != COLUMN_CONTROL && type != COLUMN_INT && type != COLUMN_DOUBLE && type != COLUMN_TEXT)
        return OUT_BAD_ATTRIBUTE;
    OutAttr* bound = findKey(rs, OK_BOUND);
    // A column may come without an address and be bound later on the instance, but a binding of
    // another type is refused.
    if (bound && bound->type != OAT_BOUND) return OUT_BAD_ATTRIBUTE;
    Column c;
    c.type = static_cast<ColumnType>(type);
    c.name = trimRight(textOr(rs, OK_NAME, type == COLUMN_CONTROL ? "control_var" : ""));
    // hasLabel separates a label given as empty text from no label at all; both leave an empty
    // string in label.
    c.hasLabel = attrText(findKey(rs, OK_TITLE), &c.label);
    c.columnTemplate = textOr(rs, OK_TEMPLATE);
    c.textWidth = static_cast<int>(intOr(rs, OK_TEXT_WIDTH, type == COLUMN_CONTROL ? 1 : 0));
    c.width = static_cast<int>(intOr(rs, OK_WIDTH, 0));
    c.decimals = static_cast<int>(intOr(rs, OK_DECIMALS, -1));
    if (c.textWidth < 0 || c.width < 0 || c.width > 1000) return OUT_BAD_ATTRIBUTE;
    // Decimals are cut to 30, except for the special value kBestDecimals, which must pass through
    // unchanged.
    if (c.decimals > 30 && c.decimals != kBestDecimals) c.decimals = 30;
    d->columns.push_back(c);
    // Pushed in step with the column, null included, because rows and later bindings use one index
    // for both vectors.
    d->bound.push_back(bound ? bound->value.address : nullptr);
    return 0;
}

// Required before managerOpenInstance accepts the data object. It cannot be undone or repeated
// except by creating the object anew, which resets the flag.
METHOD(dataEndDefinition) {
    OutObject* d = self(object, OBJ_DATA);
    (void)count;
    (void)records;
    if (!d) return OUT_WRONG_OBJECT;
    if (d->defined) return OUT_WRONG_STATE;
    d->defined = true;
    return 0;
}

// Allowed before and after the end of the definition. Since each instance copies the defaults as
// it opens, a change reaches only the instances opened later.
METHOD(dataSetTemplateDefaults) {
    OutObject* d = self(object, OBJ_DATA);
    if (!d) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    return readTemplatePairs(Records{records, count}, d->defaults);
}

METHOD(managerOpenInstance) {
    OutObject* m = self(object, OBJ_MANAGER);
    if (!m) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    // Two records share this key and their order tells them apart: the first receives the new
    // instance and the second names the data object.
    OutAttr* out = findKey(rs, OK_OBJECT, 0);
    OutAttr* dataAttr = findKey(rs, OK_OBJECT, 1);
    if (!out || out->type != OAT_OBJECT || !dataAttr || dataAttr->type != OAT_OBJECT)
        return OUT_BAD_ATTRIBUTE;
    OutObject* d = self(dataAttr->value.object, OBJ_DATA);
    if (!d) return OUT_WRONG_OBJECT;
    if (!d->defined) return OUT_WRONG_STATE;
    // Works on a copy, so that values given for one instance do not stay behind as defaults for
    // the next.
    TemplateVariables vars = d->defaults;
    if (int32_t rc = readTemplatePairs(rs, vars)) return rc;
    // The BY line is supplied as a variable only when neither the defaults nor this call has set
    // ByLine, so a value of the caller's wins.
    if (currentByGroup && !currentByGroup->line.empty() && !findTemplateVariable(vars, "ByLine")) {
        TemplateValue v;
        v.text = currentByGroup->line;
        vars.emplace_back("ByLine", v);
    }

    OutObject* inst = nullptr;
    if (!d->closedInstances.empty()) {
        inst = renewObject(d->closedInstances.back());
        d->closedInstances.pop_back();
    } else {
        inst = newObject(OBJ_INSTANCE, m);
    }
    inst->data = d;
    d->openInstances++;
    inst->columns = d->columns;
    // The instance has its own copy of the addresses, so instanceBindColumns changes neither the
    // data object nor its other instances.
    inst->bound = d->bound;
    // The table takes its place in the document on opening. A note made while the instance is open
    // therefore follows the table there, while the listing gets the note first, since tables are
    // written to it on closing.
    OutItem& it = appendTo(inst, m, ITEM_TABLE);
    it.name = d->name;
    it.path = textOr(rs, OK_TEMPLATE, d->path);
    it.title = d->title;
    it.title2 = d->title2;
    it.templateVariables = std::move(vars);
    it.columns = d->columns;
    std::string s;
    // Walks the footnote records in order until findKey returns null. One that gives no usable
    // text is skipped without an error.
    for (int nth = 0; OutAttr* f = findKey(rs, OK_FOOTNOTE, nth); nth++)
        if (footnoteText(f, &s)) it.footnotes.push_back(s);
    // The instance title goes on a new line under the second title: "Part 1" with an instance
    // title "Fit" becomes "Part 1\nFit". Without a second title it stands alone, and an empty one
    // adds no line.
    if (footnoteText(findKey(rs, OK_INSTANCE_TITLE), &s) && !s.empty())
        it.title2 = it.title2.empty() ? s : it.title2 + "\n" + s;
    // Written last, so a call that fails leaves the caller's record as it was.
    out->value.object = inst;
    return 0;
}

// Takes pairs of a column number and an address that directly follows it. Rows already emitted
// keep their values, as only later rows read the new address.
METHOD(instanceBindColumns) {
    OutObject* inst = self(object, OBJ_INSTANCE);
    if (!inst) return OUT_WRONG_OBJECT;
    if (inst->closed) return OUT_WRONG_STATE;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    for (int32_t i = 0; i < count; i++) {
        if (records[i].key != OK_COLUMN_NUMBER) continue;
        int64_t n;
        if (!attrInt(&records[i], &n) || i + 1 >= count || records[i + 1].key != OK_BOUND ||
            records[i + 1].type != OAT_BOUND || n < 1 || n > static_cast<int64_t>(inst->bound.size()))
            return OUT_BAD_ATTRIBUTE;
        // Column numbers start at 1, so number 3 sets bound[2]. Pairs before a faulty one have
        // already taken effect when the error is returned.
        inst->bound[static_cast<size_t>(n - 1)] = records[i + 1].value.address;
        i++;
    }
    return 0;
}

// Reads every column's value from its bound address now.
METHOD(instanceEmitRow) {
    OutObject* inst = self(object, OBJ_INSTANCE);
    (void)count;
    (void)records;
    if (!inst) return OUT_WRONG_OBJECT;
    if (inst->closed || inst->rowsEnded) return OUT_WRONG_STATE;
    std::vector<Cell> row;
    row.reserve(inst->columns.size());
    for (size_t c = 0; c < inst->columns.size(); c++) row.push_back(readCell(inst->columns[c], inst->bound[c]));
    inst->item->rows.push_back(std::move(row));
    return 0;
}

// Shared by instances and factoids, so it checks the kind itself instead of using self. A second
// call on an open object is accepted and changes nothing.
METHOD(endRows) {
    OutObject* o = liveObject(object);
    (void)count;
    (void)records;
    if (!o || (o->kind != OBJ_INSTANCE && o->kind != OBJ_FACTOID)) return OUT_WRONG_OBJECT;
    if (o->closed) return OUT_WRONG_STATE;
    o->rowsEnded = true;
    return 0;
}

METHOD(managerCloseInstance) {
    if (!self(object, OBJ_MANAGER)) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    OutAttr* a = findKey(rs, OK_OBJECT);
    if (!a || a->type != OAT_OBJECT) return OUT_BAD_ATTRIBUTE;
    OutObject* inst = self(a->value.object, OBJ_INSTANCE);
    if (!inst) return OUT_WRONG_OBJECT;
    if (inst->closed) return OUT_WRONG_STATE;
    std::string s;
    // These follow the footnotes given on opening and are read before the rendering, so that the
    // listing shows them too.
    for (int nth = 0; OutAttr* f = findKey(rs, OK_FOOTNOTE, nth); nth++)
        if (footnoteText(f, &s)) inst->item->footnotes.push_back(s);
    inst->closed = true;
    // The rendering must come before the lines below: when items are not kept, the instance owns
    // this item and the reset frees it.
    listingItem(*inst->item);
    inst->item = nullptr;
    inst->ownItem.reset();
    inst->data->openInstances--;
    // From here the next managerOpenInstance for this data object may take the instance again.
    // When the count falls to zero, the data object itself can be renewed as well.
    inst->data->closedInstances.push_back(inst);
    return 0;
}

void addNoteItem(OutObject* m, const std::string& text, int level, char alignment) {
    // Stays empty when the item went into the run's tree. Otherwise it owns the note, which is
    // freed on return, after the rendering.
    std::unique_ptr<OutItem> holder;
    OutItem& it = appendTo(m, ITEM_NOTE, holder);
    it.text = text;
    it.level = level;
    it.alignment = alignment;
    listingItem(it);
}

METHOD(managerAddNote) {
    OutObject* m = self(object, OBJ_MANAGER);
    if (!m) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    std::string text;
    // The text record must be present, but an empty text is accepted and makes an empty note.
    if (!attrText(findKey(rs, OK_TEXT), &text)) return OUT_BAD_ATTRIBUTE;
    std::string a = textOr(rs, OK_ALIGNMENT);
    addNoteItem(m, text, static_cast<int>(intOr(rs, OK_LEVEL, 0)), a.empty() ? 0 : a[0]);
    return 0;
}

// setAttributes, answered by every object: the first record is the caller's and is not read.
METHOD(baseSetAttributes) {
    OutObject* o = liveObject(object);
    if (!o) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    if (count < 1) return 0;
    Records rs{records + 1, count - 1};
    std::string title;
    // Only a manager gives this role a meaning. On any other kind the role is ignored and the text
    // is taken in the usual way below.
    if (o->kind == OBJ_MANAGER && intOr(rs, OK_TEXT_ROLE, 0) == TEXT_ROLE_FIT_NOTE &&
        attrText(findKey(rs, OK_TEXT), &title)) {
        // A remark on the fit (that its validity is questionable) is a note of the output
        // where it is made; the procedure's title stays.
        addNoteItem(o, title, 1, 0);
        return 0;
    }
    if (attrText(findKey(rs, OK_TEXT), &title)) {
        // For a title object this is the text that footnoteText later prefers over its title.
        o->text = title;
        if (o->kind == OBJ_MANAGER) {
            o->title = title;
            setProcedureTitle(title);
        } else if (o->item && (o->kind == OBJ_GROUP || o->kind == OBJ_PRINTED)) {
            o->item->title = title;
        }
    }
    return 0;
}

// Serves both groups and line-printer outputs: the kind alone separates them, and both are
// containers in the document.
OutObject* openGroup(OutObject* m, ObjKind kind, Records rs) {
    OutObject* g = objectDoneWith(m, kind, textOr(rs, OK_NAME));
    g = g ? renewObject(g) : newObject(kind, m);
    readCommonAttributes(g, rs);
    // The item must be appended before the group is pushed. containerOf then still gives the
    // enclosing container; after the push it gives the group's own list, where the contents
    // belong.
    OutItem& it = appendTo(g, m, ITEM_GROUP);
    it.name = g->name;
    it.title = g->title;
    m->open.push_back(g);
    listingGroup(it);
    return g;
}

METHOD(managerCreateGroup) {
    OutObject* m = self(object, OBJ_MANAGER);
    if (!m) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    if (!findKey(rs, OK_HANDLE_OUT)) return OUT_BAD_ATTRIBUTE;
    return writeHandleOut(rs, openGroup(m, OBJ_GROUP, rs));
}

// Only checks the manager and reports success. No state changes.
METHOD(managerBeforeIndexPlots) {
    (void)count;
    (void)records;
    return self(object, OBJ_MANAGER) ? 0 : OUT_WRONG_OBJECT;
}

// A label array (type 7) of `n` entries, or numbers from 1 when there is none.
std::vector<std::string> labelsOf(const OutAttr* a, int n) {
    std::vector<std::string> out;
    const OutLabel* labels =
        a && a->type == OAT_LABELS ? static_cast<const OutLabel*>(a->value.address) : nullptr;
    // The fallback works entry by entry, so labels "Age", none, "Sex" come out as Age, 2, Sex. A
    // label array must have at least n entries, since nothing here tells its length.
    for (int i = 0; i < n; i++) {
        if (labels && labels[i].text && labels[i].length > 0)
            out.push_back(trimRight(std::string(labels[i].text, static_cast<size_t>(labels[i].length))));
        else
            out.push_back(std::to_string(i + 1));
    }
    return out;
}

// outputMatrix: values by rows ("r" storage) or a packed symmetric matrix stored as its lower
// triangle by rows ("s" storage), of order the larger of the row and column counts.
METHOD(managerOutputMatrix) {
    OutObject* m = self(object, OBJ_MANAGER);
    if (!m) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    int64_t nr = intOr(rs, OK_MATRIX_ROWS, -1), nc = intOr(rs, OK_MATRIX_COLUMNS, -1);
    OutAttr* v = findKey(rs, OK_MATRIX_VALUES);
    // Each size is bounded before the product is tested, and the product is formed in 64 bits, so
    // it cannot overflow. An absent size reads as -1 and is refused here.
    if (nr < 0 || nc < 0 || nr > 100000 || nc > 100000 || nr * nc > 10000000) return OUT_BAD_ATTRIBUTE;
    // A matrix without elements needs no values, and the loops below then never touch x.
    if (nr * nc > 0 && (!v || v->type != OAT_DOUBLES || !v->value.address)) return OUT_BAD_ATTRIBUTE;
    const double* x = v ? static_cast<const double*>(v->value.address) : nullptr;
    std::string storage = textOr(rs, OK_STORAGE, "rb");
    // Only the first letter is looked at. The default "rb" therefore means storage by rows.
    bool packed = !storage.empty() && storage[0] == 's';

    std::unique_ptr<OutItem> holder;
    OutItem& it = appendTo(m, ITEM_MATRIX, holder);
    it.name = textOr(rs, OK_NAME);
    it.path = textOr(rs, OK_TEMPLATE);
    it.title = textOr(rs, OK_TITLE);
    it.level = static_cast<int>(intOr(rs, OK_LEVEL, 0));
    it.matrixRows = static_cast<int>(nr);
    it.matrixColumns = static_cast<int>(nc);
    it.rowLabels = labelsOf(findKey(rs, OK_ROW_LABELS), it.matrixRows);
    it.columnLabels = labelsOf(findKey(rs, OK_COLUMN_LABELS), it.matrixColumns);
    for (int64_t i = 0; i < nr; i++)
        for (int64_t j = 0; j < nc; j++) {
            int64_t hi = i > j ? i : j, lo = i > j ? j : i;
            // In packed storage, row hi starts after 1 + 2 + ... + hi elements. For i = 1 and j =
            // 2, hi is 2 and lo is 1, giving 2 * 3 / 2 + 1 = 4, the same element as for i = 2 and
            // j = 1. Stored by rows with three columns, i = 1 and j = 2 would be 1 * 3 + 2 = 5.
            it.values.push_back(packed ? x[hi * (hi + 1) / 2 + lo] : x[i * nc + j]);
        }
    listingItem(it);
    return 0;
}

METHOD(factoidAddEntry) {
    OutObject* f = self(object, OBJ_FACTOID);
    if (!f) return OUT_WRONG_OBJECT;
    if (f->closed || f->rowsEnded) return OUT_WRONG_STATE;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    FactoidEntry e;
    // The value is the one record an entry cannot do without. Label, width, decimals and column
    // all have defaults.
    if (!attrDouble(findKey(rs, OK_VALUE), &e.value)) return OUT_BAD_ATTRIBUTE;
    e.column = static_cast<int>(intOr(rs, OK_FACTOID_COLUMN, 1));
    e.label = textOr(rs, OK_TITLE);
    e.width = static_cast<int>(intOr(rs, OK_WIDTH, 0));
    e.decimals = static_cast<int>(intOr(rs, OK_DECIMALS, -1));
    if (e.decimals > 30 && e.decimals != kBestDecimals) e.decimals = 30;
    f->item->entries.push_back(e);
    return 0;
}

// Terms of the current equation: `211` terms whose labels are an array (type 7) or one text,
// and whose coefficients are an array of doubles (type 11) or one double.
METHOD(equationAddTerms) {
    OutObject* q = self(object, OBJ_EQUATION);
    if (!q) return OUT_WRONG_OBJECT;
    // An equation object has no item until equationBegin has run, so terms that come earlier are
    // refused.
    if (q->closed || !q->item) return OUT_WRONG_STATE;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    int64_t n = intOr(rs, OK_TERM_COUNT, 1);
    OutAttr* labels = findKey(rs, OK_TERM_LABELS);
    // The two key pairs serve the array form and the single form. The array keys are tried first,
    // then the title and value records of one term.
    if (!labels) labels = findKey(rs, OK_TITLE);
    OutAttr* coefficients = findKey(rs, OK_TERM_COEFFICIENTS);
    if (!coefficients) coefficients = findKey(rs, OK_VALUE);
    if (n < 1 || n > 100000 || !labels || !coefficients) return OUT_BAD_ATTRIBUTE;
    std::vector<std::string> names;
    if (labels->type == OAT_LABELS) {
        names = labelsOf(labels, static_cast<int>(n));
    } else {
        std::string s;
        // One text can name only one term, so a larger count needs a label array.
        if (n != 1 || !attrText(labels, &s)) return OUT_BAD_ATTRIBUTE;
        names.push_back(trimRight(s));
    }
    for (int64_t i = 0; i < n; i++) {
        EquationTerm t;
        t.label = names[static_cast<size_t>(i)];
        // Which branch applies is the same for every term, so unsuitable coefficients fail at the
        // first one and no term is left half added. The array must hold n doubles.
        if (coefficients->type == OAT_DOUBLES && coefficients->value.address)
            t.coefficient = static_cast<const double*>(coefficients->value.address)[i];
        else if (n != 1 || !attrDouble(coefficients, &t.coefficient))
            return OUT_BAD_ATTRIBUTE;
        q->item->terms.push_back(t);
    }
    return 0;
}

// Does nothing to an equation that was never begun or is already finished, so callers need not
// check. The object stays open and can begin another equation.
void finishEquation(OutObject* q) {
    if (q->item) listingItem(*q->item);
    q->item = nullptr;
    q->ownItem.reset();
}

METHOD(equationBegin) {
    OutObject* q = self(object, OBJ_EQUATION);
    if (!q) return OUT_WRONG_OBJECT;
    if (q->closed) return OUT_WRONG_STATE;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    Records rs{records, count};
    std::string lhs;
    if (!attrText(findKey(rs, OK_EQUATION_LHS), &lhs)) return OUT_BAD_ATTRIBUTE;
    // Beginning an equation ends the one before it, so one object can give several. This comes
    // after the checks, so a refused call leaves the current equation in progress.
    finishEquation(q);
    OutItem& it = appendTo(q, q->manager, ITEM_EQUATION);
    it.name = q->name;
    it.path = q->path;
    it.title = q->title;
    it.lhs = trimRight(lhs);
    double c = 0;
    // Set only when a number was given, so an equation without a constant stays distinct from one
    // whose constant is 0.
    if (attrDouble(findKey(rs, OK_EQUATION_CONSTANT), &c)) it.constant = c;
    return 0;
}

METHOD(managerBeginPrinted) {
    OutObject* m = self(object, OBJ_MANAGER);
    if (!m) return OUT_WRONG_OBJECT;
    if (!recordsValid(count, records)) return OUT_BAD_ATTRIBUTE;
    openGroup(m, OBJ_PRINTED, Records{records, count});
    return 0;
}

METHOD(managerEndPrinted) {
    OutObject* m = self(object, OBJ_MANAGER);
    (void)count;
    (void)records;
    if (!m) return OUT_WRONG_OBJECT;
    // Counts down from the innermost. Testing before the decrement lets the unsigned index end at
    // zero, and an empty list skips the loop.
    for (size_t i = m->open.size(); i-- > 0;)
        if (m->open[i]->kind == OBJ_PRINTED) {
            // Groups opened inside the line-printer output and still open are closed with it.
            closeOpenGroup(m->open[i]);
            return 0;
        }
    return OUT_WRONG_STATE;
}

// The class's own handler: value 4 closes a group, factoid, equation or title object.
int32_t endGroupHandler(void* object, void*, intptr_t value, int32_t, OutAttr*) {
    // Every class carries this handler, so other values must be declined here; the kinds that
    // cannot be ended this way get OUT_WRONG_OBJECT further down.
    if (value != OUT_HANDLER_END_GROUP) return OUT_UNKNOWN_METHOD;
    OutObject* o = liveObject(object);
    if (!o) return OUT_WRONG_OBJECT;
    switch (o->kind) {
    case OBJ_GROUP:
    case OBJ_PRINTED:
        if (o->closed) return OUT_WRONG_STATE;
        closeOpenGroup(o);
        return 0;
    case OBJ_FACTOID:
        if (o->closed) return OUT_WRONG_STATE;
        o->closed = true;
        // The item was made together with the factoid and is cleared only here on closing, so it
        // is present whenever the closed check has passed.
        listingItem(*o->item);
        o->item = nullptr;
        o->ownItem.reset();
        return 0;
    case OBJ_EQUATION:
        if (o->closed) return OUT_WRONG_STATE;
        finishEquation(o);
        o->closed = true;
        return 0;
    case OBJ_TITLE:
        if (o->closed) return OUT_WRONG_STATE;
        o->closed = true;
        return 0;
    // A manager is not closed itself; only its open groups are. Taking the outermost first closes
    // all those inside it too, which empties the list.
    case OBJ_MANAGER:
        while (!o->open.empty()) closeOpenGroup(o->open.front());
        return 0;
    default:
        return OUT_WRONG_OBJECT;
    }
}

#undef METHOD

// ---------------------------------------------------------------------------------------
// Class blocks.

constexpr int kBuckets = 8;
// buildClass stops at this many methods without reporting it, so a class that needs more must have
// the limit raised.
constexpr int kMaxMethods = 12;

struct MethodDef {
    int32_t number;
    OutMethodFn routine;
};

// All the memory of one class in one place. Its pointers lead into its own arrays, so a block must
// stay where it was built and must not be copied.
struct ClassBlock {
    OutClass cls;
    OutMethodEntry* buckets[kBuckets];
    OutMethodEntry entries[kMaxMethods];
    OutDescriptor descriptors[kMaxMethods];
    OutDescriptor own;
};

ClassBlock baseClass, rootClass, managerClass, dataClass, instanceClass, groupClass,
    printedClass, factoidClass, equationClass, titleClass;

void buildClass(ClassBlock& b, const ClassBlock* parent, std::initializer_list<MethodDef> methods) {
    std::memset(b.buckets, 0, sizeof b.buckets);
    b.cls.parent = parent ? &parent->cls : nullptr;
    b.cls.buckets = b.buckets;
    // The mask works only while kBuckets is a power of two: 8 - 1 is binary 111, which keeps the
    // low three bits of a method number.
    b.cls.bucketMask = kBuckets - 1;
    b.own = OutDescriptor{endGroupHandler, nullptr, 0};
    b.cls.ownHandler = &b.own;
    b.cls.ownData = nullptr;
    int n = 0;
    for (const MethodDef& m : methods) {
        if (n == kMaxMethods) break;
        // Method number 13, for example, goes to bucket 13 & 7 = 5.
        uint32_t bucket = static_cast<uint32_t>(m.number) & b.cls.bucketMask;
        b.descriptors[n] = OutDescriptor{m.routine, nullptr, m.number};
        // The new entry points to the former head of its bucket and becomes the head on the next
        // assignment, so methods that share a bucket form a chain.
        b.entries[n] = OutMethodEntry{b.buckets[bucket], nullptr, &b.descriptors[n],
                                      static_cast<uint32_t>(m.number)};
        b.buckets[bucket] = &b.entries[n];
        n++;
    }
}

// Called from both newObject and fillObjects, so the classes exist whichever comes first. The flag
// keeps a later call from rebuilding tables that live objects point to.
void buildClasses() {
    static bool built = false;
    if (built) return;
    built = true;
    buildClass(baseClass, nullptr, {{OM_SET_ATTRIBUTES, baseSetAttributes}});
    buildClass(rootClass, &baseClass, {{OM_CREATE_OBJECT, rootCreateObject}});
    buildClass(managerClass, &baseClass,
               {{OM_CREATE_OBJECT, managerCreateObject},
                {OM_OPEN_INSTANCE, managerOpenInstance},
                {OM_CLOSE_INSTANCE, managerCloseInstance},
                {OM_ADD_NOTE, managerAddNote},
                {OM_CREATE_GROUP, managerCreateGroup},
                {OM_BEFORE_INDEX_PLOTS, managerBeforeIndexPlots},
                {OM_OUTPUT_MATRIX, managerOutputMatrix},
                {OM_BEGIN_PRINTED_OUTPUT, managerBeginPrinted},
                {OM_END_PRINTED_OUTPUT, managerEndPrinted}});
    buildClass(dataClass, &baseClass,
               {{OM_ADD_COLUMN, dataAddColumn},
                {OM_END_DEFINITION, dataEndDefinition},
                {OM_SET_TEMPLATE_DEFAULTS, dataSetTemplateDefaults}});
    buildClass(instanceClass, &baseClass,
               {{OM_BIND_COLUMNS, instanceBindColumns},
                {OM_EMIT_ROW, instanceEmitRow},
                {OM_END_ROWS, endRows}});
    // Groups add no methods of their own. They answer setAttributes through the parent and are
    // closed through the class's own handler.
    buildClass(groupClass, &baseClass, {});
    buildClass(printedClass, &baseClass, {});
    buildClass(factoidClass, &baseClass,
               {{OM_ADD_FACTOID_ENTRY, factoidAddEntry}, {OM_END_ROWS, endRows}});
    // The number that adds a factoid entry adds terms here: the class of the object selects the
    // routine.
    buildClass(equationClass, &baseClass,
               {{OM_BEGIN_EQUATION, equationBegin}, {OM_ADD_FACTOID_ENTRY, equationAddTerms}});
    buildClass(titleClass, &baseClass, {});
}

const OutClass* classOf(ObjKind kind) {
    switch (kind) {
    case OBJ_ROOT: return &rootClass.cls;
    case OBJ_MANAGER: return &managerClass.cls;
    case OBJ_DATA: return &dataClass.cls;
    case OBJ_INSTANCE: return &instanceClass.cls;
    case OBJ_GROUP: return &groupClass.cls;
    case OBJ_PRINTED: return &printedClass.cls;
    case OBJ_FACTOID: return &factoidClass.cls;
    case OBJ_EQUATION: return &equationClass.cls;
    case OBJ_TITLE: return &titleClass.cls;
    }
    return &baseClass.cls;
}

OutObject* newObject(ObjKind kind, OutObject* manager) {
    buildClasses();
    // The list holds pointers, so its growth does not move the objects whose addresses serve as
    // handles.
    objects.push_back(std::make_unique<OutObject>());
    OutObject* o = objects.back().get();
    o->header.outClass = classOf(kind);
    o->kind = kind;
    o->manager = manager;
    // Without this entry every method would refuse the new object.
    live.insert(o);
    return o;
}

int32_t hostXobinit(void** root, int32_t) {
    if (!root) return OUT_BAD_ATTRIBUTE;
    // A repeated call in the same run gets the same root. After releaseRunObjects the next call
    // makes a new one.
    if (!rootObject) rootObject = newObject(OBJ_ROOT, nullptr);
    *root = rootObject;
    return 0;
}

}  // namespace

std::vector<std::unique_ptr<OutItem>>& currentContainer() { return containerOf(activeManager); }

// Takes effect for items made from now on; those already made stay with the owner they have.
void keepRunItems(bool keep) { keepItems = keep; }
bool runItemsKept() { return keepItems; }

void setCurrentByGroup(std::shared_ptr<const ByGroup> group) { currentByGroup = std::move(group); }

std::unique_ptr<OutItem> newItem(ItemKind kind) {
    auto it = std::make_unique<OutItem>();
    it->kind = kind;
    // The item is stamped with the BY group in force when it is made, not when it is rendered.
    it->byGroup = currentByGroup;
    return it;
}

// Objects still open at the end of a run are written to the listing first, in the order of the
// object list, so that their output is not lost. Groups need nothing here, as their headings were
// handed to the listing on opening.
void releaseRunObjects() {
    for (auto& o : objects) {
        if (o->kind == OBJ_INSTANCE && !o->closed && o->item) listingItem(*o->item);
        if (o->kind == OBJ_EQUATION && !o->closed) finishEquation(o.get());
        if (o->kind == OBJ_FACTOID && !o->closed && o->item) listingItem(*o->item);
    }
    // Frees the objects and the items they own themselves. Items kept for a document belong to the
    // run and are not touched.
    objects.clear();
    // Must go with the objects, or a handle from the finished run would pass liveObject and lead
    // to freed memory.
    live.clear();
    rootObject = nullptr;
    activeManager = nullptr;
    currentByGroup.reset();
}

// Puts the entry through which a module obtains the root into the host's vector; every other
// object is reached from that root by method calls.
void fillObjects(HostVector& v) {
    buildClasses();
    v.xobinit = hostXobinit;
}

}  // namespace qev
