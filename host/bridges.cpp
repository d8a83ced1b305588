// Bridges from the module's host-routine names to the host's vector of routines.
#include "host/hostcalls.h"

// The bridges reach the host through this pointer without testing it, so it must be set before the
// first call of any of them. It also leads to the allocator, the task block and the parse-time
// pool.
HostGlobal* v_global_gcb_anchor = nullptr;
// hostCallable passes this on to vir2g as the process anchor; the bridges themselves do not read
// it.
void* v_global_pidb_anchor = nullptr;

namespace {

// The routine vector that the global anchor carries.
const HostVector& hv() { return *v_global_gcb_anchor->vector; }

// The typed arguments of a message or format call as the vector takes them: first and count.
const HostArg* argData(HostArgs args) { return args.size() ? args.begin() : nullptr; }
// The vector takes a plain pointer and a 32-bit count, so the list is split in two. An empty list
// goes over as null with a count of 0, and the arguments are not copied here.
int32_t argCount(HostArgs args) { return static_cast<int32_t>(args.size()); }

}  // namespace

// The special values are read straight from the global block's table and not through the routine
// vector. ScatterInest fills its start values with this one, so a parameter without a variable
// stays missing.
double hostMissing() { return v_global_gcb_anchor->specialDoubles[SPECIAL_MISSING]; }
// The index is not checked; callers should pass one of the SPECIAL_ constants.
double hostSpecial(int which) { return v_global_gcb_anchor->specialDoubles[which]; }

// From here on a bridge passes its arguments on in the order received and returns the host's
// result unchanged. A change to a signature in the vector therefore has to be repeated here and in
// the declaration.
void himodcn() { hv().himodcn(); }
// The run ends inside the host, but the compiler is not told so: this is an ordinary function that
// could return. That is why callers follow it with a return, or with abort where the function is
// declared as not returning.
void xexit(int32_t code, int32_t flags) { hv().xexit(code, flags); }
// The callable address comes back through the second argument, and a nonzero result means that
// there is none. hostCallable then logs a message and ends the run.
int32_t vir2g(void* routine, void** callable, void* taskHandle, void* processAnchor) {
    return hv().vir2g(routine, callable, taskHandle, processAnchor);
}
void xebug(const char* text) { hv().xebug(text); }

int32_t xpmlog(int32_t set, int32_t number, HostArgs args) {
    return hv().xpmlog(set, number, argData(args), argCount(args));
}
// Unlike xpmlog, this one puts the message into the caller's buffer, whose size must be passed
// along with it.
int32_t xpmstr(char* buffer, int32_t size, int32_t set, int32_t number, HostArgs args) {
    return hv().xpmstr(buffer, size, set, number, argData(args), argCount(args));
}
int32_t xpslog(const char* format, HostArgs args) {
    return hv().xpslog(format, argData(args), argCount(args));
}
int32_t xpsout(const char* format, HostArgs args) {
    return hv().xpsout(format, argData(args), argCount(args));
}
void xprlog(int32_t code) { hv().xprlog(code); }

// xinit calls this first, then xpoutl for the layout, then fetches the three print handles and
// finally sets the destination with xpdest.
int32_t xpopen(void* taskHandle) { return hv().xpopen(taskHandle); }
int32_t xpoutl(void* taskHandle, PrintLayout** layout) { return hv().xpoutl(taskHandle, layout); }
PrintHandle* xppprn() { return hv().xppprn(); }
PrintHandle* xpplog() { return hv().xpplog(); }
PrintHandle* xppmsg() { return hv().xppmsg(); }
int32_t xpdest(int32_t destination) { return hv().xpdest(destination); }
int32_t xpage() { return hv().xpage(); }

// A null result means that the pool could not be made, and callers test for it. The two run pools
// and the BY-group pool are created with a null parent.
AllocatorObject* xmpoolc(AllocatorObject* parent, int32_t blockSize, int32_t flags) {
    return hv().xmpoolc(parent, blockSize, flags);
}
// qevlogis deletes the BY-group pool at the end of each group and clears its pointer, so nothing
// allocated in it may be kept for the next group.
void xmpoold(AllocatorObject* pool) { hv().xmpoold(pool); }
// setin's out-of-memory exit prints the host's message only when this is greater than 0.
int32_t xmemdef() { return hv().xmemdef(); }
void xmemmsg() { hv().xmemmsg(); }

// The result can be null, and the text is read-only: readDebugOption copies the value before
// changing it to upper case.
const char* xoptcgt(const char* name, int32_t* status) { return hv().xoptcgt(name, status); }
double xoptigt(const char* name, int32_t* status) { return hv().xoptigt(name, status); }

// This has to come before the first xbynext of a pass; qevlogis rewinds once and then loops until
// xbynext returns 0.
int32_t xbyrwnd(DataSet* ds, char where) { return hv().xbyrwnd(ds, where); }
int32_t xbynext(DataSet* ds) { return hv().xbynext(ds); }
int32_t xybyget(DataSet* ds) { return hv().xybyget(ds); }
int32_t xopnt(DataSet* ds) { return hv().xopnt(ds); }
int32_t xoget(DataSet* ds) { return hv().xoget(ds); }
int32_t xbyobs(DataSet* ds, char where, int64_t* first, int64_t* count) { return hv().xbyobs(ds, where, first, count); }
int32_t xoinfo(DataSet* ds, int32_t item, void* value) { return hv().xoinfo(ds, item, value); }
int32_t xofprc(DataSet* ds, int32_t status) { return hv().xofprc(ds, status); }

int32_t xvallv(DataSet* ds, int32_t* count) { return hv().xvallv(ds, count); }
// Zero means found, with the variable's number stored through the pointer. bindStartValue turns
// any other result into false, which lets ScatterInest try a second name for the first intercept.
uint32_t xvfind(DataSet* ds, const char* name, int32_t length, int32_t* number, int32_t flags) {
    return hv().xvfind(ds, name, length, number, flags);
}
int32_t xvname(DataSet* ds, int32_t number, VarDesc* desc) { return hv().xvname(ds, number, desc); }
int32_t xvget1f(DataSet* ds, int32_t number, double* value) { return hv().xvget1f(ds, number, value); }
int32_t xvget1v(DataSet* ds, int32_t number, char* value16) { return hv().xvget1v(ds, number, value16); }
int32_t xvget1c(DataSet* ds, int32_t number, char* value, int32_t length) {
    return hv().xvget1c(ds, number, value, length);
}
// A getter is built in three steps: xvgeti with the number of variables, one xvgetd for each of
// them, then xvgete. ScatterInest asks for one place more than it has parameters, for _TYPE_:
// three response levels and four design columns give 2 + 4 + 1 = 7.
int32_t xvgeti(DataSet* ds, int32_t count, VectorGet** getter) { return hv().xvgeti(ds, count, getter); }
// The call ties a variable to an address. For VGET_FORMATTED the length must be the formatted
// width, which for a numeric variable is not the 8 bytes of its internal value.
int32_t xvgetd(VectorGet* getter, int32_t number, void* destination, int32_t length, int32_t mode) {
    return hv().xvgetd(getter, number, destination, length, mode);
}
int32_t xyvget(VectorGet* getter) { return hv().xyvget(getter); }
int32_t xyvgetn(VectorGet* getter, int64_t position) { return hv().xyvgetn(getter, position); }
int32_t xvgete(VectorGet* getter) { return hv().xvgete(getter); }

int32_t xcopen(UtilFile** file, const UtilFileDesc* desc) { return hv().xcopen(file, desc); }
int32_t xcwrite(UtilFile* file, const void* buffer, int64_t length) {
    return hv().xcwrite(file, buffer, length);
}
uint32_t xcread(UtilFile* file, void* buffer, int64_t length) { return hv().xcread(file, buffer, length); }
int32_t xcpoint(UtilFile* file, int64_t where) { return hv().xcpoint(file, where); }
int64_t xcnote(UtilFile* file) { return hv().xcnote(file); }
int32_t xcpntd(UtilFile* file, int64_t offset) { return hv().xcpntd(file, offset); }
int32_t xcclose(UtilFile* file) { return hv().xcclose(file); }
const void* xcview(UtilFile* file, int64_t offset, int64_t length) { return hv().xcview(file, offset, length); }
void* xcreserve(UtilFile* file, int64_t length) { return hv().xcreserve(file, length); }
// The offset stands before the buffer here, and the result has 64 bits where that of xcread has
// 32.
int64_t xcreadat(UtilFile* file, int64_t offset, void* buffer, int64_t length) {
    return hv().xcreadat(file, offset, buffer, length);
}

int32_t xobinit(void** root, int32_t flags) { return hv().xobinit(root, flags); }
const TextHandle* ruxtxt(const char* text, int32_t length) { return hv().ruxtxt(text, length); }
const TextHandle* ruxtxts(const char* format, int32_t length, HostArgs args) {
    return hv().ruxtxts(format, length, argData(args), argCount(args));
}
const TextHandle* ruxmsg(int32_t set, int32_t number) { return hv().ruxmsg(set, number); }
const TextHandle* ruxmsgs(int32_t set, int32_t number, HostArgs args) {
    return hv().ruxmsgs(set, number, argData(args), argCount(args));
}

double zinner(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy) {
    return hv().zinner(n, x, incx, y, incy);
}
double zvenorm(int32_t n, const double* x, int32_t stride) { return hv().zvenorm(n, x, stride); }
void zscp(int32_t n, double alpha, const double* x, double* packed) { hv().zscp(n, alpha, x, packed); }
int32_t zsweep(double* packed, int32_t pivot, int32_t order, char* status, double* work, double tol) {
    return hv().zsweep(packed, pivot, order, status, work, tol);
}

void vzBL(void* p, int64_t n) { hv().vzBL(p, n); }
// The source comes first and the target after it, the reverse of memcpy, and each has its own
// length.
void vzMP(const void* source, int64_t sourceLength, void* target, int64_t targetLength) {
    hv().vzMP(source, sourceLength, target, targetLength);
}
int32_t vzE8(const void* a, const void* b) { return hv().vzE8(a, b); }
void wzstrup(char* text, int64_t length) { hv().wzstrup(text, length); }

// xsparse passes the trace flags as a sum, 1 for semantics and 2 for syntax, so 3 traces both. It
// passes null for the two reserved pointers.
int32_t xsproc(GrammarControl* grammar, ModuleBlock* mb, int32_t traceFlags, ParseUserBlock* user,
               void* reserved1, void* reserved2) {
    return hv().xsproc(grammar, mb, traceFlags, user, reserved1, reserved2);
}
// xsparse takes the addresses of this function and of xsem, has them made callable through vir2g
// and stores them in the grammar block. Their signatures must therefore stay as the processor
// expects, even where no direct call would show a mismatch.
int32_t xttk(void* anchor, SyntaxToken* token, int32_t mode) { return hv().xttk(anchor, token, mode); }
int32_t xsem(ModuleBlock* mb, const SemanticAction* action, const SyntaxToken* token) {
    return hv().xsem(mb, action, token);
}
// xsparse calls this only when the grammar block has no token anchor yet, so one set earlier
// through xsctrak is kept.
void* xtanch(int32_t flags) { return hv().xtanch(flags); }

int32_t zfmt(NumberFormatRequest* request) { return hv().zfmt(request); }

int32_t xbylist(DataSet* ds, DataSet* other) { return hv().xbylist(ds, other); }
int32_t xbysync(DataSet* ds, DataSet* other) { return hv().xbysync(ds, other); }
int32_t xffile(DataSet* ds, char mode, const int16_t* variables, int32_t count) {
    return hv().xffile(ds, mode, variables, count);
}

int32_t xvputi(DataSet* ds, int32_t count, int32_t maxNameLength, VarWriter** writer) {
    return hv().xvputi(ds, count, maxNameLength, writer);
}
int32_t xvnamei(VarWriter* writer, VarDesc* desc) { return hv().xvnamei(writer, desc); }
int32_t xvputd(VarWriter* writer, const VarDesc* desc, void* address, int32_t flags) {
    return hv().xvputd(writer, desc, address, flags);
}
int32_t xvputcv(VarWriter* writer, DataSet* source, const int16_t* variables, int32_t count) {
    return hv().xvputcv(writer, source, variables, count);
}
int32_t xvpute(VarWriter* writer) { return hv().xvpute(writer); }
int32_t xyvput(VarWriter* writer) { return hv().xyvput(writer); }

int32_t wzsrini(void** handle, HostSortOptionList* options, const HostSortKeyList* keys,
                int64_t recordLimit, int32_t recordLength) {
    return hv().wzsrini(handle, options, keys, recordLimit, recordLength);
}
// Each callback is followed by its own context. Both contexts are untyped pointers, so the
// compiler would not notice if they were exchanged.
int32_t wzsrsor(void* handle, HostSortInput in, void* inContext, HostSortOutput out, void* outContext) {
    return hv().wzsrsor(handle, in, inContext, out, outContext);
}
int32_t wzsrter(void* handle) { return hv().wzsrter(handle); }
int32_t wrgtsub(char* name, int32_t capacity) { return hv().wrgtsub(name, capacity); }
int32_t wrmksub(const char* name, int32_t length) { return hv().wrmksub(name, length); }
void wzcsdbl(const void* source, void* target) { hv().wzcsdbl(source, target); }

int32_t xcbpgsz(int32_t request) { return hv().xcbpgsz(request); }
int32_t xcbopen(PagedFile** file, int32_t* pageSize, int32_t flags) {
    return hv().xcbopen(file, pageSize, flags);
}
int32_t xcbgetp(PagedFile* file, int64_t page, int32_t mode, void** buffer) {
    return hv().xcbgetp(file, page, mode, buffer);
}
int32_t xcbwrtp(PagedFile* file, int64_t page, void* buffer) { return hv().xcbwrtp(file, page, buffer); }
int32_t xcbmlok(PagedFile* file, int64_t page, void* buffer) { return hv().xcbmlok(file, page, buffer); }
int32_t xcbcnob(PagedFile* file, int32_t which, int32_t* count, int32_t flags) {
    return hv().xcbcnob(file, which, count, flags);
}
int32_t xcbclos(PagedFile* file) { return hv().xcbclos(file); }

int32_t wmrpcf(CellPool** pool, int32_t cellSize, int32_t initialCells, int32_t extensionCells,
               int32_t flags) {
    return hv().wmrpcf(pool, cellSize, initialCells, extensionCells, flags);
}
int32_t wmrpc(CellPool* pool, void** cell) { return hv().wmrpc(pool, cell); }
void wmrpcd(CellPool* pool) { hv().wmrpcd(pool); }

int32_t xhoopen(CatalogObject** object, const CatalogDesc* desc) { return hv().xhoopen(object, desc); }
int32_t xhoread(CatalogObject* object, void* buffer, int32_t length, int32_t* kind) {
    return hv().xhoread(object, buffer, length, kind);
}
int32_t xhowrit(CatalogObject* object, const void* buffer, int32_t length, int32_t kind) {
    return hv().xhowrit(object, buffer, length, kind);
}
int32_t xhoclos(CatalogObject* object) { return hv().xhoclos(object); }
int32_t xhcinfo(int32_t item) { return hv().xhcinfo(item); }

void wtpoll() { hv().wtpoll(); }
void vtdoit() { hv().vtdoit(); }
double wzdttme() { return hv().wzdttme(); }

int32_t xpoptget(int32_t option) { return hv().xpoptget(option); }
void xpoptset(int32_t option, int32_t value) { hv().xpoptset(option, value); }
int32_t xpout(const char* text, int32_t length) { return hv().xpout(text, length); }
int32_t xpskip(int32_t lines) { return hv().xpskip(lines); }
void xpleft(int32_t column, int32_t mode) { hv().xpleft(column, mode); }
// The text buffer comes without a capacity, unlike the buffer of xpmstr, so the caller alone
// answers for its room.
int32_t xpfs(double value, int32_t width, int32_t decimals, char* text) {
    return hv().xpfs(value, width, decimals, text);
}
// The count of title lines is delivered through the pointer; the return value is a separate
// result.
int32_t xtitinf(int32_t* titleLines) { return hv().xtitinf(titleLines); }
