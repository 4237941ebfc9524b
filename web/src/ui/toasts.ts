import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/normalise";
import { announce } from "./announce";

export interface Toast {
  id: number;
  title: string;
  body?: string;
}

export const TOAST_MS = 4000;
export const ERROR_TOAST_MS = 6000;
export const MAX_TOASTS = 4;

export type ShowToast = (toast: { title: string; body?: string }, durationMs?: number) => void;
export type ShowError = (error: unknown) => void;

/** The ordinary toasts: at most four, each removed after its duration (0 keeps it). */
export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const close = useCallback((id: number) => {
    setToasts((list) => list.filter((t) => t.id !== id));
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
  }, []);

  const showToast = useCallback<ShowToast>(
    (toast, durationMs = TOAST_MS) => {
      const id = Math.random();
      // A toast is a status message: the live region reads it (the toasts themselves are no
      // live regions, so the window has one).
      announce(toast.body ? `${toast.title}. ${toast.body}` : toast.title);
      setToasts((list) => [...list, { id, title: toast.title, body: toast.body }].slice(-MAX_TOASTS));
      if (durationMs > 0) timers.current.set(id, setTimeout(() => close(id), durationMs));
    },
    [close],
  );

  const showError = useCallback<ShowError>(
    (error) => showToast({ title: "Something went wrong", body: errorText(error) }, ERROR_TOAST_MS),
    [showToast],
  );

  useEffect(() => {
    const map = timers.current;
    return () => {
      for (const t of map.values()) clearTimeout(t);
      map.clear();
    };
  }, []);

  return { toasts, showToast, showError, closeToast: close };
}
