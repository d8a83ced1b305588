// The module's side of the host interface: one bridge per host routine, keeping the
// routine's own name, so that the procedure's code reads as if the host were linked in.
// Every bridge calls through the vector that the global anchor carries.
#pragma once

#include <initializer_list>

#include "host/qevhost.h"

// The two anchors that mcn_main stores; the only writable globals of the module.
extern HostGlobal* v_global_gcb_anchor;
extern void* v_global_pidb_anchor;

// Typed message and format arguments.
inline HostArg hostInt(int64_t v) {
    HostArg a{};
    a.kind = HOST_ARG_INT;
    a.value.i = v;
    return a;
}
// A double argument.
inline HostArg hostDouble(double v) {
    HostArg a{};
    a.kind = HOST_ARG_DOUBLE;
    a.value.d = v;
    return a;
}
// A text of the given length; a negative length means the text ends at its NUL.
inline HostArg hostText(const char* text, int32_t length = -1) {
    HostArg a{};
    a.kind = HOST_ARG_TEXT;
    a.length = length;
    a.value.text = text;
    return a;
}
// A text-handle argument.
inline HostArg hostHandle(const TextHandle* handle) {
    HostArg a{};
    a.kind = HOST_ARG_HANDLE;
    a.value.handle = handle;
    return a;
}

typedef std::initializer_list<HostArg> HostArgs;

// The special doubles of the host.
double hostMissing();
double hostSpecial(int which);

// Connection and termination.
void himodcn();
void xexit(int32_t code, int32_t flags = 0);
int32_t vir2g(void* routine, void** callable, void* taskHandle, void* processAnchor);
void xebug(const char* text);

// Supervisor messages.
int32_t xpmlog(int32_t set, int32_t number, HostArgs args = {});
// Logs a message of the procedure's own set.
inline void procMessage(int32_t number, HostArgs args = {}) { xpmlog(PROC_MSG_SET, number, args); }
int32_t xpmstr(char* buffer, int32_t size, int32_t set, int32_t number, HostArgs args = {});
int32_t xpslog(const char* format, HostArgs args = {});
int32_t xpsout(const char* format, HostArgs args = {});
void xprlog(int32_t code);

// Line-printer output.
int32_t xpopen(void* taskHandle);
int32_t xpoutl(void* taskHandle, PrintLayout** layout);
PrintHandle* xppprn();
PrintHandle* xpplog();
PrintHandle* xppmsg();
int32_t xpdest(int32_t destination);
int32_t xpage();

// Memory pools.
AllocatorObject* xmpoolc(AllocatorObject* parent, int32_t blockSize, int32_t flags);
void xmpoold(AllocatorObject* pool);
int32_t xmemdef();
void xmemmsg();

// System options.
const char* xoptcgt(const char* name, int32_t* status);
double xoptigt(const char* name, int32_t* status);

// Data sets and observations.
int32_t xbyrwnd(DataSet* ds, char where);
int32_t xbynext(DataSet* ds);
int32_t xybyget(DataSet* ds);
int32_t xopnt(DataSet* ds);
int32_t xoget(DataSet* ds);
int32_t xbyobs(DataSet* ds, char where, int64_t* first, int64_t* count);
int32_t xoinfo(DataSet* ds, int32_t item, void* value);
int32_t xofprc(DataSet* ds, int32_t status);

// Variables.
int32_t xvallv(DataSet* ds, int32_t* count);
uint32_t xvfind(DataSet* ds, const char* name, int32_t length, int32_t* number, int32_t flags);
int32_t xvname(DataSet* ds, int32_t number, VarDesc* desc);
int32_t xvget1f(DataSet* ds, int32_t number, double* value);
int32_t xvget1v(DataSet* ds, int32_t number, char* value16);
int32_t xvget1c(DataSet* ds, int32_t number, char* value, int32_t length);
int32_t xvgeti(DataSet* ds, int32_t count, VectorGet** getter);
int32_t xvgetd(VectorGet* getter, int32_t number, void* destination, int32_t length, int32_t mode);
int32_t xyvget(VectorGet* getter);
int32_t xyvgetn(VectorGet* getter, int64_t position);
int32_t xvgete(VectorGet* getter);

// Utility files.
int32_t xcopen(UtilFile** file, const UtilFileDesc* desc);
int32_t xcwrite(UtilFile* file, const void* buffer, int64_t length);
uint32_t xcread(UtilFile* file, void* buffer, int64_t length);
int32_t xcpoint(UtilFile* file, int64_t where);
int64_t xcnote(UtilFile* file);
int32_t xcpntd(UtilFile* file, int64_t offset);
int32_t xcclose(UtilFile* file);
// The file's bytes where they lie in memory, or null; see HostVector::xcview.
const void* xcview(UtilFile* file, int64_t offset, int64_t length);
// Room for the bytes in a file held in memory, or null; see HostVector::xcreserve.
void* xcreserve(UtilFile* file, int64_t length);
// A read at a position, from any thread; see HostVector::xcreadat.
int64_t xcreadat(UtilFile* file, int64_t offset, void* buffer, int64_t length);
// The same write and read where the procedure cannot go on without the records: a write that
// fails, or a read that fails other than at the end of the file, ends the run with the
// data-set exit code (the host has logged the folder and the system's reason). The read
// returns 0 or the end-of-file status.
void xcwriteAll(UtilFile* file, const void* buffer, int64_t length);
uint32_t xcreadAll(UtilFile* file, void* buffer, int64_t length);
// Ends the run as a failed read or write of those does; for a failure met where the run
// cannot end at once (in a pass's thread).
void xcfailed();

// Output delivery.
int32_t xobinit(void** root, int32_t flags);
const TextHandle* ruxtxt(const char* text, int32_t length);
const TextHandle* ruxtxts(const char* format, int32_t length, HostArgs args = {});
const TextHandle* ruxmsg(int32_t set, int32_t number);
const TextHandle* ruxmsgs(int32_t set, int32_t number, HostArgs args = {});

// Vector arithmetic.
double zinner(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy);
double zvenorm(int32_t n, const double* x, int32_t stride);
void zscp(int32_t n, double alpha, const double* x, double* packed);
int32_t zsweep(double* packed, int32_t pivot, int32_t order, char* status, double* work, double tol);

// Byte and text helpers.
void vzBL(void* p, int64_t n);
void vzMP(const void* source, int64_t sourceLength, void* target, int64_t targetLength);
int32_t vzE8(const void* a, const void* b);
void wzstrup(char* text, int64_t length);

// The syntax processor.
int32_t xsproc(GrammarControl* grammar, ModuleBlock* mb, int32_t traceFlags, ParseUserBlock* user,
               void* reserved1, void* reserved2);
int32_t xttk(void* anchor, SyntaxToken* token, int32_t mode);
int32_t xsem(ModuleBlock* mb, const SemanticAction* action, const SyntaxToken* token);
void* xtanch(int32_t flags);

// Number formatting.
int32_t zfmt(NumberFormatRequest* request);

// BY groups of a second data set and formatted reads.
int32_t xbylist(DataSet* ds, DataSet* other);
int32_t xbysync(DataSet* ds, DataSet* other);
int32_t xffile(DataSet* ds, char mode, const int16_t* variables, int32_t count);

// Output data sets: variable definitions and rows.
int32_t xvputi(DataSet* ds, int32_t count, int32_t maxNameLength, VarWriter** writer);
int32_t xvnamei(VarWriter* writer, VarDesc* desc);
int32_t xvputd(VarWriter* writer, const VarDesc* desc, void* address, int32_t flags);
int32_t xvputcv(VarWriter* writer, DataSet* source, const int16_t* variables, int32_t count);
int32_t xvpute(VarWriter* writer);
int32_t xyvput(VarWriter* writer);

// The host sort and byte-comparable doubles.
int32_t wzsrini(void** handle, HostSortOptionList* options, const HostSortKeyList* keys,
                int64_t recordLimit, int32_t recordLength);
int32_t wzsrsor(void* handle, HostSortInput in, void* inContext, HostSortOutput out, void* outContext);
int32_t wzsrter(void* handle);
int32_t wrgtsub(char* name, int32_t capacity);
int32_t wrmksub(const char* name, int32_t length);
void wzcsdbl(const void* source, void* target);

// Paged files.
int32_t xcbpgsz(int32_t request);
int32_t xcbopen(PagedFile** file, int32_t* pageSize, int32_t flags);
int32_t xcbgetp(PagedFile* file, int64_t page, int32_t mode, void** buffer);
int32_t xcbwrtp(PagedFile* file, int64_t page, void* buffer);
int32_t xcbmlok(PagedFile* file, int64_t page, void* buffer);
int32_t xcbcnob(PagedFile* file, int32_t which, int32_t* count, int32_t flags);
int32_t xcbclos(PagedFile* file);

// Cell pools.
int32_t wmrpcf(CellPool** pool, int32_t cellSize, int32_t initialCells, int32_t extensionCells,
               int32_t flags);
int32_t wmrpc(CellPool* pool, void** cell);
void wmrpcd(CellPool* pool);

// Catalogue objects and host information.
int32_t xhoopen(CatalogObject** object, const CatalogDesc* desc);
int32_t xhoread(CatalogObject* object, void* buffer, int32_t length, int32_t* kind);
int32_t xhowrit(CatalogObject* object, const void* buffer, int32_t length, int32_t kind);
int32_t xhoclos(CatalogObject* object);
int32_t xhcinfo(int32_t item);

// Polling and time.
void wtpoll();
void vtdoit();
double wzdttme();

// Line-printer lines and print options.
int32_t xpoptget(int32_t option);
void xpoptset(int32_t option, int32_t value);
int32_t xpout(const char* text, int32_t length);
int32_t xpskip(int32_t lines);
void xpleft(int32_t column, int32_t mode);
int32_t xpfs(double value, int32_t width, int32_t decimals, char* text);
int32_t xtitinf(int32_t* titleLines);
