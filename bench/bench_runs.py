"""What the whole-run benchmark scripts share: the build in build-bench/, the CPU's name, and a
range scaled to a width."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")


def build(*targets):
    """Release build of the targets; eight jobs, as the machine may be shared."""
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DDORVIK_BUILD_TESTS=OFF", "-DDORVIK_BUILD_REFERENCE=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "8", "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)


def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def scaled(k0, k1, scale):
    """k0 and a k1 that makes the range scale times as wide, keeping k1's parity."""
    return k0, k0 + int((k1 - k0) * scale) // 2 * 2
