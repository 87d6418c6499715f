"""Task and TaskChain, and the thread pool that runs chains."""
import threading
import time

import pytest

import varnok2


@pytest.fixture(autouse=True)
def stop_pool():
    yield
    varnok2.Global().FinalizeThreadPool()


def test_new_task():
    t = varnok2.Task()
    assert t.Status == "empty" and t.StatusInt == 1
    assert t.Inert is True and t.Live is False and t.Finished is False
    assert t.ResultType == "void"
    assert t.TaskSuccess is False
    assert t.ResultErrorText == ""
    assert t.PercentDone == 0 and t.ProgressLogSize == 0
    assert t.KeepProgressLog is False
    assert t.Run() is False
    assert "A task can only be run when it is in the loaded state." in t.LastErrorText
    assert "    taskState: empty" in t.LastErrorText
    assert t.RunSynchronously() is False
    start = time.monotonic()
    assert t.Wait(5000) is False
    assert time.monotonic() - start < 0.5
    assert t.Cancel() is False
    assert "currentTaskStatus: TASK_STATUS_EMPTY" in t.LastErrorText


def test_task_ids_are_consecutive():
    a, b = varnok2.Task(), varnok2.Task()
    assert b.TaskId == a.TaskId + 1 and a.TaskId > 0


def test_progress_info_out_of_range():
    t = varnok2.Task()
    t.KeepProgressLog = True
    assert t.KeepProgressLog is True
    assert t.ProgressInfoName(0) == "" and t.LastMethodSuccess is False
    assert t.ProgressInfoValue(-1) == "" and t.LastMethodSuccess is False
    t.RemoveProgressInfo(3)


def test_user_data():
    t = varnok2.Task()
    t.UserData = "hello"
    assert t.UserData == "hello"


def test_chain_with_one_task_runs_synchronously_to_aborted():
    chain = varnok2.TaskChain()
    assert chain.Status == "empty"
    assert chain.StopOnFailedTask is True
    assert chain.Append(varnok2.Task()) is True
    assert chain.Status == "loaded" and chain.StatusInt == 2 and chain.Inert
    assert chain.NumTasks == 1
    assert chain.RunSynchronously() is False
    assert "Task chain internal failure." in chain.LastErrorText
    assert chain.Status == "aborted" and chain.Finished
    assert chain.RunSynchronously() is False
    assert "A task chain can only be run when it is in the loaded state." in chain.LastErrorText


def test_chain_runs_on_the_pool():
    chain = varnok2.TaskChain()
    chain.Append(varnok2.Task())
    assert chain.Run() is True
    assert chain.Wait(0) is True
    assert "endingTaskStatus: TASK_STATUS_ABORTED" in chain.LastErrorText
    assert chain.Status == "aborted"
    assert chain.Run() is False  # only a loaded chain runs


def test_task_in_only_one_chain():
    t = varnok2.Task()
    a, b = varnok2.TaskChain(), varnok2.TaskChain()
    assert a.Append(t) is True
    assert a.Append(t) is False
    assert "Task is already contained in a task chain." in a.LastErrorText
    assert b.Append(t) is False


def test_get_task():
    chain = varnok2.TaskChain()
    t = varnok2.Task()
    t.UserData = "first"
    chain.Append(t)
    assert chain.GetTask(5) is None
    assert chain.GetTask(-1) is None
    got = chain.GetTask(0)
    assert got.UserData == "first"
    del t, chain
    assert got.UserData == "first"  # the returned object holds its own reference


def test_cancel_of_an_idle_chain_is_false():
    chain = varnok2.TaskChain()
    chain.Append(varnok2.Task())
    assert chain.Cancel() is False
    assert "initialTaskStatus: TASK_STATUS_LOADED" in chain.LastErrorText


def test_many_chains_all_finish_with_one_worker(tmp_path):
    g = varnok2.Global()
    g.MaxThreads = 1
    log_path = tmp_path / "pool.log"
    g.ThreadPoolLogPath = str(log_path)
    try:
        chains = []
        for _ in range(30):
            c = varnok2.TaskChain()
            c.Append(varnok2.Task())
            assert c.Run() is True
            chains.append(c)
        for c in chains:
            assert c.Wait(10000) is True
            assert c.Status == "aborted"
        text = log_path.read_text()
        assert "---- Starting threadPool thread ----" in text
        assert "Thread 1: " in text
        assert "Thread 2: " not in text
    finally:
        g.MaxThreads = 100


def test_many_chains_from_many_threads():
    chains = []
    lock = threading.Lock()

    def work():
        for _ in range(25):
            c = varnok2.TaskChain()
            c.Append(varnok2.Task())
            assert c.Run()
            with lock:
                chains.append(c)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for c in chains:
        assert c.Wait(10000) is True
    assert len(chains) == 100


def test_finalize_thread_pool_stops_the_pool(tmp_path):
    g = varnok2.Global()
    assert g.FinalizeThreadPool() is True  # no pool: nothing to do
    log_path = tmp_path / "pool.log"
    g.ThreadPoolLogPath = str(log_path)
    chain = varnok2.TaskChain()
    chain.Append(varnok2.Task())
    chain.Run()
    assert chain.Wait(5000)
    start = time.monotonic()
    assert g.FinalizeThreadPool() is True
    assert time.monotonic() - start < 3
    text = log_path.read_text()
    assert "Shutting down thread pool..." in text
    assert "Thread pool shutdown complete." in text
    assert "---- Exiting threadPool thread ----" in text
    assert g.ThreadPoolLogPath == ""  # the log is off after finalisation
    assert g.FinalizeThreadPool() is True
    # a later Run creates a new pool
    again = varnok2.TaskChain()
    again.Append(varnok2.Task())
    assert again.Run() is True
    assert again.Wait(5000) is True


def test_finalize_cancels_waiting_chains():
    g = varnok2.Global()
    g.MaxThreads = 1
    try:
        chains = []
        for _ in range(200):
            c = varnok2.TaskChain()
            c.Append(varnok2.Task())
            c.Run()
            chains.append(c)
        assert g.FinalizeThreadPool() is True
        statuses = {c.Status for c in chains}
        # every chain ran or was canceled; none is left waiting
        assert statuses <= {"aborted", "canceled"}, statuses
        assert all(c.Finished for c in chains)
    finally:
        g.MaxThreads = 100
