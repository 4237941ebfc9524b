// Whether the view that holds it is still on screen: a sheet checks it before it shows an answer,
// so answers that arrive after it closed are dropped.
import { useEffect, useRef, type MutableRefObject } from "react";

export function useOpenRef(): MutableRefObject<boolean> {
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  return open;
}
