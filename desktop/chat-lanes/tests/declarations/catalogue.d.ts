// Declarations for the workbench tests.
declare const surfaceVersion: string;

/** A rectangle in points. */
interface Rect {
  x: number;
  y: number;
}

/** One window; its frame is a Rect. */

export interface WindowInfo {
  id: string;
  frame: Rect;
}

/** A note's id. */
type NoteId = string;

/** Never named by a namespace. */
type Unused = number;

interface Wm {
  /** Wait without blocking. */
  sleep(ms: number): Promise<void>;

  /** Packages by id. */
  apps: Record<string, unknown>;

  /** Notes of the person. */
  notes: {
    /** Read one note. */
    get(id: NoteId): Promise<string>;
  };

  window: {
    /** Every window. */
    list(): Promise<WindowInfo[]>;

    tabs: {
      /** Close a tab. */
      close(id: string): Promise<void>;
    };
    /** Bring a window to the front. */
    focus(id: string): Promise<void>;
    /** How many windows are open. */
    count: number;
  };
}

declare const wm: Wm;
