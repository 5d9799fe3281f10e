"""What the cluster's faults say to the user, in the interface language the program set
(`set_language`): English, or Chinese for "zh". Names and details are filled in as given."""

_language = "en"

_MESSAGES = {
    "not_an_address": (
        "'{address}' is not a cluster address: write it as tcp://host:port, "
        "for example tcp://192.168.1.20:8786",
        "“{address}”不是集群地址：请写成 tcp://主机:端口，例如 tcp://192.168.1.20:8786",
    ),
    "unreachable": (
        "The Dask cluster at {address} does not answer: {detail}",
        "{address} 的 Dask 集群没有响应：{detail}",
    ),
    "not_started": (
        "A Dask cluster could not be started on this computer: {detail}",
        "无法在本机启动 Dask 集群：{detail}",
    ),
    "worker_ended": (
        "A Dask worker ended while computing (it may have run out of memory); "
        "the table shown is unchanged",
        "一个 Dask 工作进程在计算时退出（可能是内存不足）；显示的表格未改变",
    ),
    "stopped_answering": (
        "The Dask cluster stopped answering ({detail}); the table shown is unchanged",
        "Dask 集群停止了响应（{detail}）；显示的表格未改变",
    ),
    "cannot_read": (
        "The cluster's workers cannot read '{name}': on a cluster of other computers, "
        "open the file from a folder they share",
        "集群的工作进程无法读取“{name}”：在由其他计算机组成的集群上，请从它们共享的文件夹打开文件",
    ),
    "whole_table": (
        "`{code}` would bring the whole table ({rows:,} rows, about {gigabytes:.1f} GB) from the "
        "cluster into Vellora, more than it holds in memory; compute an aggregate instead (a "
        "count, a sum, a group-by) or keep working on `df` without .compute()",
        "`{code}` 会把整个表格（{rows:,} 行，约 {gigabytes:.1f} GB）从集群取回 Vellora，超出其内存"
        "所能容纳；请改为计算汇总（计数、求和、分组），或不调用 .compute() 继续处理 `df`",
    ),
}


def set_language(language: str) -> None:
    global _language
    _language = "zh" if language == "zh" else "en"


def message(key: str, **values) -> str:
    english, chinese = _MESSAGES[key]
    return (chinese if _language == "zh" else english).format(**values)
