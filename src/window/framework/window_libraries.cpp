// The window's own libraries, opened when the window starts (see platform/lazy_library.h).
#ifdef Q472_LAZY_LIBRARIES
#include <GLFW/glfw3.h>

#include "platform/lazy_library.h"

// Each entry gives the library, the return type, the function's name, its parameters as the
// library's header declares them, and then those same parameters by name as they are passed on, so
// the two lists must agree in count and order. All entries exist only when Q472_LAZY_LIBRARIES is
// defined, and the fribidi_log2vis entry only when Q472_FRIBIDI is defined as well.
Q472_LAZY_CALL(kGlfw, GLFWcursor *, glfwCreateStandardCursor, (int a0), (a0))
Q472_LAZY_CALL(kGlfw, GLFWwindow *, glfwCreateWindow, (int a0, int a1, const char *a2, GLFWmonitor *a3, GLFWwindow *a4),
               (a0, a1, a2, a3, a4))
Q472_LAZY_CALL(kGlfw, void, glfwDefaultWindowHints, (), ())
Q472_LAZY_CALL(kGlfw, void, glfwDestroyCursor, (GLFWcursor * a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwDestroyWindow, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kGlfw, int, glfwExtensionSupported, (const char *a0), (a0))
Q472_LAZY_CALL(kGlfw, const char *, glfwGetClipboardString, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kGlfw, GLFWwindow *, glfwGetCurrentContext, (), ())
Q472_LAZY_CALL(kGlfw, void, glfwGetCursorPos, (GLFWwindow * a0, double *a1, double *a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, int, glfwGetError, (const char **a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwGetFramebufferSize, (GLFWwindow * a0, int *a1, int *a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, int, glfwGetInputMode, (GLFWwindow * a0, int a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, const float *, glfwGetJoystickAxes, (int a0, int *a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, const unsigned char *, glfwGetJoystickButtons, (int a0, int *a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwGetMonitorContentScale, (GLFWmonitor * a0, float *a1, float *a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, void, glfwGetMonitorPos, (GLFWmonitor * a0, int *a1, int *a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, void, glfwGetMonitorWorkarea, (GLFWmonitor * a0, int *a1, int *a2, int *a3, int *a4),
               (a0, a1, a2, a3, a4))
Q472_LAZY_CALL(kGlfw, GLFWmonitor **, glfwGetMonitors, (int *a0), (a0))
Q472_LAZY_CALL(kGlfw, int, glfwGetMouseButton, (GLFWwindow * a0, int a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, GLFWmonitor *, glfwGetPrimaryMonitor, (), ())
Q472_LAZY_CALL(kGlfw, GLFWglproc, glfwGetProcAddress, (const char *a0), (a0))
Q472_LAZY_CALL(kGlfw, double, glfwGetTime, (), ())
Q472_LAZY_CALL(kGlfw, const GLFWvidmode *, glfwGetVideoMode, (GLFWmonitor * a0), (a0))
Q472_LAZY_CALL(kGlfw, int, glfwGetWindowAttrib, (GLFWwindow * a0, int a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwGetWindowPos, (GLFWwindow * a0, int *a1, int *a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, void, glfwGetWindowSize, (GLFWwindow * a0, int *a1, int *a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, void *, glfwGetWindowUserPointer, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwIconifyWindow, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kGlfw, int, glfwInit, (), ())
Q472_LAZY_CALL(kGlfw, void, glfwMakeContextCurrent, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwPollEvents, (), ())
Q472_LAZY_CALL(kGlfw, void, glfwPostEmptyEvent, (), ())
Q472_LAZY_CALL(kGlfw, GLFWcharfun, glfwSetCharCallback, (GLFWwindow * a0, GLFWcharfun a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwSetClipboardString, (GLFWwindow * a0, const char *a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwSetCursor, (GLFWwindow * a0, GLFWcursor *a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, GLFWcursorenterfun, glfwSetCursorEnterCallback, (GLFWwindow * a0, GLFWcursorenterfun a1),
               (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwSetCursorPos, (GLFWwindow * a0, double a1, double a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, GLFWerrorfun, glfwSetErrorCallback, (GLFWerrorfun a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwSetInputMode, (GLFWwindow * a0, int a1, int a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, GLFWkeyfun, glfwSetKeyCallback, (GLFWwindow * a0, GLFWkeyfun a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, GLFWmonitorfun, glfwSetMonitorCallback, (GLFWmonitorfun a0), (a0))
Q472_LAZY_CALL(kGlfw, GLFWmousebuttonfun, glfwSetMouseButtonCallback, (GLFWwindow * a0, GLFWmousebuttonfun a1),
               (a0, a1))
Q472_LAZY_CALL(kGlfw, GLFWscrollfun, glfwSetScrollCallback, (GLFWwindow * a0, GLFWscrollfun a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, GLFWwindowfocusfun, glfwSetWindowFocusCallback, (GLFWwindow * a0, GLFWwindowfocusfun a1),
               (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwSetWindowIcon, (GLFWwindow * a0, int a1, const GLFWimage *a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, void, glfwSetWindowPos, (GLFWwindow * a0, int a1, int a2), (a0, a1, a2))
Q472_LAZY_CALL(kGlfw, GLFWwindowrefreshfun, glfwSetWindowRefreshCallback, (GLFWwindow * a0, GLFWwindowrefreshfun a1),
               (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwSetWindowShouldClose, (GLFWwindow * a0, int a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwSetWindowSizeLimits, (GLFWwindow * a0, int a1, int a2, int a3, int a4),
               (a0, a1, a2, a3, a4))
Q472_LAZY_CALL(kGlfw, void, glfwSetWindowUserPointer, (GLFWwindow * a0, void *a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwShowWindow, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwSwapBuffers, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwSwapInterval, (int a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwTerminate, (), ())
Q472_LAZY_CALL(kGlfw, void, glfwWaitEventsTimeout, (double a0), (a0))
Q472_LAZY_CALL(kGlfw, void, glfwWindowHint, (int a0, int a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, void, glfwWindowHintString, (int a0, const char *a1), (a0, a1))
Q472_LAZY_CALL(kGlfw, int, glfwWindowShouldClose, (GLFWwindow * a0), (a0))
Q472_LAZY_CALL(kOpenGL, void, glBindTexture, (GLenum a0, GLuint a1), (a0, a1))
Q472_LAZY_CALL(kOpenGL, void, glClear, (GLbitfield a0), (a0))
Q472_LAZY_CALL(kOpenGL, void, glClearColor, (GLclampf a0, GLclampf a1, GLclampf a2, GLclampf a3), (a0, a1, a2, a3))
Q472_LAZY_CALL(kOpenGL, void, glDeleteTextures, (GLsizei a0, const GLuint *a1), (a0, a1))
Q472_LAZY_CALL(kOpenGL, void, glDisable, (GLenum a0), (a0))
Q472_LAZY_CALL(kOpenGL, void, glGenTextures, (GLsizei a0, GLuint *a1), (a0, a1))
Q472_LAZY_CALL(kOpenGL, void, glGetIntegerv, (GLenum a0, GLint *a1), (a0, a1))
Q472_LAZY_CALL(kOpenGL, void, glPixelStorei, (GLenum a0, GLint a1), (a0, a1))
Q472_LAZY_CALL(kOpenGL, void, glTexImage2D,
               (GLenum a0, GLint a1, GLint a2, GLsizei a3, GLsizei a4, GLint a5, GLenum a6, GLenum a7,
                const GLvoid *a8),
               (a0, a1, a2, a3, a4, a5, a6, a7, a8))
Q472_LAZY_CALL(kOpenGL, void, glTexParameteri, (GLenum a0, GLenum a1, GLint a2), (a0, a1, a2))
Q472_LAZY_CALL(kOpenGL, void, glTexParameteriv, (GLenum a0, GLenum a1, const GLint *a2), (a0, a1, a2))
Q472_LAZY_CALL(kOpenGL, void, glTexSubImage2D,
               (GLenum a0, GLint a1, GLint a2, GLint a3, GLsizei a4, GLsizei a5, GLenum a6, GLenum a7,
                const GLvoid *a8),
               (a0, a1, a2, a3, a4, a5, a6, a7, a8))
Q472_LAZY_CALL(kOpenGL, void, glViewport, (GLint a0, GLint a1, GLsizei a2, GLsizei a3), (a0, a1, a2, a3))
#ifdef Q472_FRIBIDI
#include <fribidi.h>
Q472_LAZY_CALL(kFribidi, FriBidiLevel, fribidi_log2vis,
               (const FriBidiChar *a0, const FriBidiStrIndex a1, FriBidiParType *a2, FriBidiChar *a3,
                FriBidiStrIndex *a4, FriBidiStrIndex *a5, FriBidiLevel *a6),
               (a0, a1, a2, a3, a4, a5, a6))
#endif
#endif
