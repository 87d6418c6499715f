// The module's Python types, one line each, in the order in which module
// initialisation readies them and adds them to the module. A subsystem that
// lands a type adds its one line here (keeping the order) and defines
// `PyTypeObject* varnok::py::pyType<Name>()` in its own python/ folder.
// No include guard: module.cpp includes this list more than once.
VARNOK_PY_TYPE(BinData)
VARNOK_PY_TYPE(Charset)
VARNOK_PY_TYPE(Csv)
VARNOK_PY_TYPE(VnDateTime)
VARNOK_PY_TYPE(DirTree)
VARNOK_PY_TYPE(DtObj)
VARNOK_PY_TYPE(FileAccess)
VARNOK_PY_TYPE(Global)
VARNOK_PY_TYPE(Hashtable)
VARNOK_PY_TYPE(JsonArray)
VARNOK_PY_TYPE(JsonObject)
VARNOK_PY_TYPE(Log)
VARNOK_PY_TYPE(Mime)
VARNOK_PY_TYPE(Prng)
VARNOK_PY_TYPE(SecureString)
VARNOK_PY_TYPE(Stream)
VARNOK_PY_TYPE(StringArray)
VARNOK_PY_TYPE(StringBuilder)
VARNOK_PY_TYPE(StringTable)
VARNOK_PY_TYPE(Task)
VARNOK_PY_TYPE(TaskChain)
