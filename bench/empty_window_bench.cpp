// q472-empty-window-bench
//   the floor under the launcher's first frame: a bare GLFW window made as the launcher
//   makes its own (hidden while made, no depth or stencil buffer, OpenGL 3.3 core,
//   1280 x 720 points), cleared once, shown and swapped. It then idles until ended;
//   bench/run-window-bench times it and reads its memory as it does the launcher's.
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>

int main() {
  if (!glfwInit()) return 1;
  float scale = 1.0f, unused = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &scale, &unused);
  const int hints[][2] = {{GLFW_VISIBLE, GLFW_FALSE},
                          {GLFW_DEPTH_BITS, 0},
                          {GLFW_STENCIL_BITS, 0},
                          {GLFW_CONTEXT_VERSION_MAJOR, 3},
                          {GLFW_CONTEXT_VERSION_MINOR, 3},
                          {GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE},
                          {GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE}};
  for (const auto& [hint, value] : hints) glfwWindowHint(hint, value);
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(std::lround(1280 * scale)),
                                        static_cast<int>(std::lround(720 * scale)), "Q472", nullptr, nullptr);
  if (!window) {
    std::fputs("no window\n", stderr);
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwShowWindow(window);
  // Not black: the benchmark waits for the first pixel that is not.
  glClearColor(0.10f, 0.07f, 0.03f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window);
  while (!glfwWindowShouldClose(window)) glfwWaitEvents();
  glfwTerminate();
  return 0;
}
