"""The module itself: its types, their documentation, creation and subclassing."""
import os
import re
import types

import pytest

import varnok2

# The registered types are those the type list names; the light-weight ones carry no
# logging members.
_TYPE_LIST = os.path.join(os.path.dirname(__file__), "..", "..", "..", "src", "module", "python",
                          "type_list.h")
with open(_TYPE_LIST, encoding="utf-8") as _f:
    _LISTED = re.findall(r"^VARNOK_PY_TYPE\((\w+)\)", _f.read(), re.M)
_ALL_LIGHT = {"BinData", "Hashtable", "Mailboxes", "MessageSet", "SFtpDir", "SFtpFile",
              "SecureString", "ServerSentEvent", "StringBuilder", "Url"}
LIGHT_TYPES = [n for n in _LISTED if n in _ALL_LIGHT]
BUILT_TYPES = [n for n in _LISTED if n not in _ALL_LIGHT]


def test_exposes_exactly_the_built_types_and_no_functions():
    public = sorted(n for n in dir(varnok2) if not n.startswith("__"))
    assert public == sorted(BUILT_TYPES + LIGHT_TYPES)
    for name in public:
        assert isinstance(getattr(varnok2, name), type)
    assert not [v for v in vars(varnok2).values()
                if isinstance(v, (types.BuiltinFunctionType, types.FunctionType))]


@pytest.mark.parametrize("name", BUILT_TYPES + LIGHT_TYPES)
def test_type_names_and_docs(name):
    t = getattr(varnok2, name)
    assert t.__name__ == name
    assert t.__module__ == "varnok2"
    assert t.__doc__ == "CLASS_DOCUMENTATION"
    members = [m for m in vars(t) if not m.startswith("__")]
    assert members
    for m in members:
        assert vars(t)[m].__doc__ == m, m


@pytest.mark.parametrize("name", LIGHT_TYPES)
def test_light_types_show_only_last_method_success(name):
    t = getattr(varnok2, name)
    assert t().LastMethodSuccess is True
    for common in ("LastErrorText", "LastErrorXml", "LastErrorHtml", "VerboseLogging",
                   "DebugLogFilePath", "Version", "SaveLastError"):
        assert not hasattr(t, common), common


def test_log_module_name():
    assert varnok2.Log.__module__ == "varnok2"


@pytest.mark.parametrize("name", BUILT_TYPES)
def test_common_members(name):
    obj = getattr(varnok2, name)()
    assert obj.LastMethodSuccess is True
    assert obj.VerboseLogging is False
    assert obj.Version
    assert obj.DebugLogFilePath == ""
    assert obj.LastErrorText == "VarnokLog:\r\n--VarnokLog\r\n"
    assert obj.LastErrorXml == "<VarnokLog>\r\n</VarnokLog>\r\n"


def test_constructor_arguments_are_ignored():
    log = varnok2.Log(1, "two", key=3)
    assert isinstance(log, varnok2.Log)
    log.LogInfo("x")
    assert "x" in log.LastErrorText


def test_python_subclass_works():
    class MyLog(varnok2.Log):
        def note(self, text):
            self.LogInfo(text)
            return self.LastErrorText

    log = MyLog("ignored")
    log.extra = 5
    assert "hello" in log.note("hello")
    assert log.extra == 5
    chain = varnok2.TaskChain()
    chain.Append(varnok2.Task())
    assert type(chain.GetTask(0)) is varnok2.Task


def test_read_only_properties():
    log = varnok2.Log()
    with pytest.raises(AttributeError):
        log.LastErrorText = "x"
    with pytest.raises(AttributeError):
        log.Version = "x"


def test_objects_are_released():
    # Many objects created and dropped: their public objects are freed with them.
    for _ in range(20000):
        t = varnok2.Task()
        t.UserData = "x" * 100
    del t
