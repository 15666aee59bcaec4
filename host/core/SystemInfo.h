// What the machine is: operating system, processor, memory. Texts for
// diagnostics; every function answers something (never throws).
#pragma once

#include <QString>

/// e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-13-amd64 x86_64".
QString OsDisplayString();
/// The processor's model name (/proc/cpuinfo on Linux); "Unknown" when the
/// system does not say.
QString ProcessorBrandName();
/// Vendor, family, model and stepping, e.g. "GenuineIntel, family 6, model
/// 85, stepping 7"; the fields the system gives (ARM: implementer, part,
/// revision); "Unknown" when none.
QString ProcessorExtendedCpuIdInfo();
/// Logical processors online; at least 1.
int MaxSimultaneousThreads();
/// Bytes of physical memory; 0 when unknown.
unsigned long long TotalSystemPhysicalMemory();
/// Bytes of video memory as the GL driver of the thread's current context
/// reports it (GLX_MESA_query_renderer, else GL_NVX_gpu_memory_info), else
/// where the kernel reports dedicated video memory (amdgpu's
/// mem_info_vram_total); 0 when unknown.
unsigned long long TotalVideoMemory();
/// The machine's maker and model as its firmware reports them (Linux: DMI,
/// /sys/class/dmi/id/sys_vendor and product_name); "Unknown" when the file
/// cannot be read or is empty.
QString SystemManufacturer();
QString SystemProductName();
/// The first line of a firmware information file, trimmed; "Unknown" when
/// it cannot be read or is empty.
QString FirmwareField(const QString& path);

/// The parsers behind the processor functions, for the text of /proc/cpuinfo.
QString ProcessorBrandNameFromCpuInfo(const QString& cpuinfo);
QString ProcessorExtendedCpuIdInfoFromCpuInfo(const QString& cpuinfo);
